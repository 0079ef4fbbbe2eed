// A client of the Bluetooth-audio service for the process tests: registers its callbacks,
// answers every low-latency request with the given answer and then reports the request's flag
// as the state reached through a2dp_on_low_latency_done. With "local", it loads the
// implementation into itself by passthrough instead, starts a session without callbacks,
// reports the status and ends.
//
//   btaudio_test_client <answer>
//   btaudio_test_client local

#include <hidl/HidlTransportSupport.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vendor/nuvex/hardware/bluetooth_audio/1.0/INBluetoothAudio.h>
#include <vendor/nuvex/hardware/bluetooth_audio/1.0/INBluetoothAudioCallbacks.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

using ::android::sp;
using ::android::hardware::Return;
using ::vendor::nuvex::hardware::bluetooth_audio::V1_0::INBluetoothAudio;
using ::vendor::nuvex::hardware::bluetooth_audio::V1_0::INBluetoothAudioCallbacks;

namespace {

struct Callbacks : INBluetoothAudioCallbacks {
    int32_t answer = 0;
    std::mutex lock;
    std::condition_variable cond;
    std::deque<uint8_t> requests;

    Return<int32_t> requestLowLatency(uint8_t flag) override {
        fprintf(stderr, "request %d\n", flag);
        {
            std::lock_guard<std::mutex> l(lock);
            requests.push_back(flag);
        }
        cond.notify_one();
        return answer;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "local") == 0) {
        sp<INBluetoothAudio> local = INBluetoothAudio::getService("default", /*getStub=*/true);
        if (local == nullptr) {
            fprintf(stderr, "no Bluetooth-audio implementation\n");
            return 1;
        }
        Return<int32_t> status = local->initialize_callback(nullptr);
        fprintf(stderr, "initialized %d\n", status.isOk() ? static_cast<int32_t>(status) : -100);
        return 0;
    }
    sp<Callbacks> callbacks = new Callbacks();
    callbacks->answer = argc > 1 ? atoi(argv[1]) : 0;
    sp<INBluetoothAudio> service = INBluetoothAudio::getService("default");
    if (service == nullptr) {
        fprintf(stderr, "no Bluetooth-audio service\n");
        return 1;
    }
    ::android::hardware::configureRpcThreadpool(2, true /* callerWillJoin */);
    Return<int32_t> status = service->initialize_callback(callbacks);
    fprintf(stderr, "initialized %d\n", status.isOk() ? static_cast<int32_t>(status) : -100);
    // The state is reported once the request has been answered, as a client decides it.
    std::thread([&] {
        for (;;) {
            std::unique_lock<std::mutex> l(callbacks->lock);
            callbacks->cond.wait(l, [&] { return !callbacks->requests.empty(); });
            uint8_t flag = callbacks->requests.front();
            callbacks->requests.pop_front();
            l.unlock();
            Return<int32_t> done = service->a2dp_on_low_latency_done(flag);
            fprintf(stderr, "done %d %d\n", flag, done.isOk() ? static_cast<int32_t>(done) : -100);
        }
    }).detach();
    ::android::hardware::joinRpcThreadpool();
    return 0;
}
