#define LOG_TAG "hwservicemanager"

#include <device/path.h>
#include <errno.h>
#include <hwtransport/ServiceManager.h>
#include <log/log.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "ServiceManager.h"

namespace {

std::string gLink;

// Stops on SIGTERM or SIGINT, taking the device's mark of its manager with it.
void waitForStop(sigset_t set) {
    int sig = 0;
    sigwait(&set, &sig);
    ALOGI("stopping on signal %d", sig);
    unlink(gLink.c_str());
    _exit(0);
}

int alreadyRunning() {
    ALOGE("a service manager already runs at %s", hwtransport::managerEndpoint().c_str());
    fprintf(stderr, "hwservicemanager: already running at %s\n",
            hwtransport::managerEndpoint().c_str());
    return 1;
}

// The manager's address is taken: by a manager of the device, or by a process that is none.
int addressTaken() {
    pid_t pid = 0;
    uid_t uid = 0;
    if (!hwtransport::managerHolder(&pid, &uid) || hwtransport::deviceUser(uid)) {
        return alreadyRunning();
    }
    ALOGE("the manager's address of the device is held by pid %d of user %u", pid, uid);
    fprintf(stderr,
            "hwservicemanager: the manager's address of the device under %s is held by pid %d "
            "of user %u, which is no manager of this device\n",
            hwtransport::endpointDir().c_str(), pid, uid);
    return 1;
}

}  // namespace

int main() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    if (hwtransport::connectManager()) return alreadyRunning();
    hwtransport::setContextObject(std::make_shared<hwservicemanager::ServiceManager>());
    hwtransport::configureThreadPool(4, true);
    if (android::status_t err = hwtransport::publishManager(); err != android::OK) {
        // Another manager came up meanwhile, or another process holds the address.
        if (err == android::ALREADY_EXISTS) return addressTaken();
        fprintf(stderr, "hwservicemanager: cannot serve the device under %s\n",
                hwtransport::endpointDir().c_str());
        return 1;
    }
    // The mark tells the device's programs that it has a manager, reachable or not.
    std::string pid = std::to_string(getpid());
    gLink = hwtransport::managerEndpoint();
    std::string tmp = gLink + "." + pid;
    mkdir(device::path("/dev").c_str(), 0755);
    mkdir(hwtransport::endpointDir().c_str(), 0755);
    unlink(tmp.c_str());
    if (symlink(pid.c_str(), tmp.c_str()) != 0 || rename(tmp.c_str(), gLink.c_str()) != 0) {
        fprintf(stderr, "hwservicemanager: cannot publish %s: %s\n", gLink.c_str(),
                strerror(errno));
        return 1;
    }
    std::thread(waitForStop, set).detach();
    ALOGI("serving at %s", gLink.c_str());
    hwtransport::startThreadPool();
    hwtransport::joinThreadPool();
    return 1;
}
