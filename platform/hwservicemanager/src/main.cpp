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
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "ServiceManager.h"

namespace {

// The device's mark of its manager: a link naming the manager's pid, in a folder beneath the
// root, which the manager keeps open to take the mark away when it stops. Published under its
// lock, as a stop may come while it is.
std::mutex gMarkLock;
device::Entry gMark;

// Stops on SIGTERM or SIGINT, taking the device's mark of its manager with it, and tells how
// many notices to listeners it dropped.
void waitForStop(sigset_t set, std::shared_ptr<hwservicemanager::ServiceManager> manager) {
    int sig = 0;
    sigwait(&set, &sig);
    ALOGI("stopping on signal %d; %llu notices to listeners were dropped", sig,
          static_cast<unsigned long long>(manager->dropped()));
    std::lock_guard<std::mutex> lock(gMarkLock);
    if (gMark.dir.ok()) unlinkat(gMark.dir.get(), gMark.name.c_str(), 0);
    _exit(0);
}

// Starts the thread that waits for the signals that stop the manager; false with errno when it
// cannot be made.
bool startStopWaiter(sigset_t set, std::shared_ptr<hwservicemanager::ServiceManager> manager) {
    try {
        std::thread(waitForStop, set, std::move(manager)).detach();
    } catch (const std::system_error& e) {
        errno = e.code().value();
        return false;
    }
    return true;
}

// Publishes the mark, made aside and renamed into place so that it is whole when seen.
bool publishMark() {
    std::lock_guard<std::mutex> lock(gMarkLock);
    const std::string_view mark = hwtransport::kManagerMark;
    gMark.dir = device::Fd(hwtransport::openEndpointFolder());
    gMark.name = std::string(mark.substr(mark.rfind('/') + 1));
    if (!gMark.dir.ok()) return false;
    const std::string pid = std::to_string(getpid());
    const std::string aside = gMark.name + "." + pid;
    const int dir = gMark.dir.get();
    unlinkat(dir, aside.c_str(), 0);
    if (symlinkat(pid.c_str(), dir, aside.c_str()) == 0 &&
        renameat(dir, aside.c_str(), dir, gMark.name.c_str()) == 0) {
        return true;
    }
    const int err = errno;
    unlinkat(dir, aside.c_str(), 0);
    errno = err;
    return false;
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
    // Its own threads are made before it serves: a manager that cannot make them says so and
    // ends, leaving nothing behind.
    auto manager = std::make_shared<hwservicemanager::ServiceManager>();
    if (!manager->start() || !startStopWaiter(set, manager)) {
        fprintf(stderr, "hwservicemanager: cannot make its threads: %s\n", strerror(errno));
        return 1;
    }
    hwtransport::setContextObject(manager);
    hwtransport::configureThreadPool(4, true);
    if (android::status_t err = hwtransport::publishManager(); err != android::OK) {
        // Another manager came up meanwhile, or another process holds the address.
        if (err == android::ALREADY_EXISTS) return addressTaken();
        fprintf(stderr, "hwservicemanager: cannot publish the manager's endpoint under %s\n",
                hwtransport::endpointDir().c_str());
        return 1;
    }
    // The mark tells the device's programs that it has a manager, reachable or not.
    if (!publishMark()) {
        fprintf(stderr, "hwservicemanager: cannot publish %s: %s\n",
                hwtransport::managerEndpoint().c_str(), strerror(errno));
        return 1;
    }
    ALOGI("serving at %s", hwtransport::managerEndpoint().c_str());
    hwtransport::startThreadPool();
    hwtransport::joinThreadPool();
    return 1;
}
