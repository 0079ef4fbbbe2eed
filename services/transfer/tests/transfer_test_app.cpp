// A client app of the transfer service for the process tests: registers a callback that answers
// every message with "<prefix><message>" through sendToServer, from within the callback, and
// reports on standard error when it is registered. With "send", it only calls sendToServer with
// the text the given number of times and reports the longest call in milliseconds. With
// "flood", threads call sendToServer, each with texts of its own numbered in order
// ("<tag>t<thread>n<number>" filled with dots to the length), until it is sent SIGUSR1, and it
// reports how many calls came back and the longest in milliseconds. With "again", it sets its
// one callback object the first number of times, reports "set", waits for SIGUSR1, sets it the
// second number of times more and reports that it is registered.
//
//   transfer_test_app <prefix>
//   transfer_test_app send <count> <text>
//   transfer_test_app flood <threads> <tag> <length>
//   transfer_test_app again <prefix> <count> <count>

#include <hidl/HidlTransportSupport.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>
#include <vendor/nuvex/hardware/transfer/1.0/ITransfer.h>
#include <vendor/nuvex/hardware/transfer/1.0/ITransferCallback.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using ::android::sp;
using ::android::hardware::hidl_string;
using ::android::hardware::Return;
using ::vendor::nuvex::hardware::transfer::V1_0::ITransfer;
using ::vendor::nuvex::hardware::transfer::V1_0::ITransferCallback;

namespace {

struct App : ITransferCallback {
    sp<ITransfer> service;
    std::string prefix;
    Return<bool> callbackToClient(const hidl_string& message) override {
        fprintf(stderr, "received [%s]\n", message.c_str());
        Return<bool> sent = service->sendToServer(prefix + std::string(message));
        return sent.isOk();
    }
};

int sendOnly(const sp<ITransfer>& service, int count, const char* text) {
    using Clock = std::chrono::steady_clock;
    Clock::duration longest{};
    for (int i = 0; i < count; ++i) {
        Clock::time_point start = Clock::now();
        if (!service->sendToServer(text).isOk()) {
            fprintf(stderr, "sendToServer failed\n");
            return 1;
        }
        longest = std::max(longest, Clock::now() - start);
    }
    fprintf(stderr, "sent %d longest %lld\n", count,
            static_cast<long long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()));
    return 0;
}

// The test's word to go on: SIGUSR1, blocked from the start, so that one sent early waits for
// the wait.
sigset_t goSignal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    return set;
}

void waitToGoOn() {
    const sigset_t set = goSignal();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
}

int flood(const sp<ITransfer>& service, int threads, const char* tag, size_t length) {
    using Clock = std::chrono::steady_clock;
    std::atomic<long> calls{0};
    std::atomic<bool> failed{false};
    std::atomic<bool> stop{false};
    std::vector<Clock::duration> longest(threads);
    std::thread stopper([&] {
        waitToGoOn();
        stop = true;
    });
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t) {
        senders.emplace_back([&, t] {
            for (long n = 0; !stop && !failed; ++n) {
                std::string text =
                    std::string(tag) + "t" + std::to_string(t) + "n" + std::to_string(n);
                text.resize(std::max(length, text.size()), '.');
                Clock::time_point start = Clock::now();
                if (!service->sendToServer(text).isOk()) failed = true;
                longest[t] = std::max(longest[t], Clock::now() - start);
                ++calls;
            }
        });
    }
    for (std::thread& t : senders) t.join();
    if (failed) kill(getpid(), SIGUSR1);  // the stopper's wait ends too
    stopper.join();
    if (failed) {
        fprintf(stderr, "sendToServer failed\n");
        return 1;
    }
    fprintf(stderr, "sent %ld longest %lld\n", calls.load(),
            static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       *std::max_element(longest.begin(), longest.end()))
                                       .count()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const sigset_t go = goSignal();
    pthread_sigmask(SIG_BLOCK, &go, nullptr);
    if (argc > 4 && strcmp(argv[1], "flood") == 0) {
        sp<ITransfer> service = ITransfer::getService("ATMWiFiHidlServer");
        if (service == nullptr) {
            fprintf(stderr, "no transfer service\n");
            return 1;
        }
        return flood(service, atoi(argv[2]), argv[3], strtoul(argv[4], nullptr, 10));
    }
    if (argc > 3 && strcmp(argv[1], "send") == 0) {
        sp<ITransfer> service = ITransfer::getService("ATMWiFiHidlServer");
        if (service == nullptr) {
            fprintf(stderr, "no transfer service\n");
            return 1;
        }
        return sendOnly(service, atoi(argv[2]), argv[3]);
    }
    const bool again = argc > 4 && strcmp(argv[1], "again") == 0;
    sp<App> app = new App();
    app->prefix = again ? argv[2] : argc > 1 ? argv[1] : "";
    app->service = ITransfer::getService("ATMWiFiHidlServer");
    if (app->service == nullptr) {
        fprintf(stderr, "no transfer service\n");
        return 1;
    }
    ::android::hardware::configureRpcThreadpool(2, true /* callerWillJoin */);
    auto set = [&](int times) {
        for (int i = 0; i < times; ++i) {
            if (!app->service->setCallback(app).isOk()) return false;
        }
        return true;
    };
    if (again) {
        if (!set(atoi(argv[3]))) {
            fprintf(stderr, "setCallback failed\n");
            return 1;
        }
        fprintf(stderr, "set\n");
        waitToGoOn();
    }
    if (!set(again ? atoi(argv[4]) : 1)) {
        fprintf(stderr, "setCallback failed\n");
        return 1;
    }
    fprintf(stderr, "registered\n");
    ::android::hardware::joinRpcThreadpool();
    return 0;
}
