#define LOG_TAG "hwservicemanager"

#include <errno.h>
#include <hwtransport/ServiceManager.h>
#include <log/log.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "ServiceManager.h"

namespace {

std::string gLink;
std::string gEndpoint;

// Stops on SIGTERM or SIGINT, taking the device's well-known endpoint with it.
void waitForStop(sigset_t set) {
    int sig = 0;
    sigwait(&set, &sig);
    ALOGI("stopping on signal %d", sig);
    unlink(gLink.c_str());
    unlink(gEndpoint.c_str());
    _exit(0);
}

}  // namespace

int main() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    if (hwtransport::connectManager()) {
        ALOGE("a service manager already runs at %s", hwtransport::managerEndpoint().c_str());
        fprintf(stderr, "hwservicemanager: already running at %s\n",
                hwtransport::managerEndpoint().c_str());
        return 1;
    }
    hwtransport::setContextObject(std::make_shared<hwservicemanager::ServiceManager>());
    hwtransport::configureThreadPool(4, true);
    if (hwtransport::startEndpoint() != android::OK) {
        fprintf(stderr, "hwservicemanager: cannot open an endpoint under %s\n",
                hwtransport::endpointDir().c_str());
        return 1;
    }
    std::string pid = std::to_string(getpid());
    gEndpoint = hwtransport::endpointDir() + "/" + pid;
    gLink = hwtransport::managerEndpoint();
    std::string tmp = gLink + "." + pid;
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
