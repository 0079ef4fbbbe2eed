// Serves every request interface of the nine wire-only packages under "default". Calls are
// logged on standard error as "called <method>"; the IMS radio and both cameras call their
// clients back from threads of their own, the engineering camera with a native handle.

#include <hidl/HidlTransportSupport.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vendor/nuvex/hardware/engcamera/1.0/Testing.h>
#include <vendor/nuvex/hardware/engineer/1.0/Testing.h>
#include <vendor/nuvex/hardware/engsensor/1.0/Testing.h>
#include <vendor/nuvex/hardware/extcamera/1.0/Testing.h>
#include <vendor/nuvex/hardware/ims/1.0/Testing.h>
#include <vendor/nuvex/hardware/lmvibrator/1.0/Testing.h>
#include <vendor/nuvex/hardware/nfc/1.0/Testing.h>
#include <vendor/nuvex/hardware/nrms/1.0/Testing.h>
#include <vendor/nuvex/hardware/nuvexSensor/1.0/Testing.h>

#include <string>
#include <thread>

#include "memory_file.h"

namespace {

using ::android::OK;
using ::android::sp;
using ::android::hardware::hidl_handle;
using ::android::hardware::hidl_string;
using ::android::hardware::Return;
using ::hidl_package_testing::Described;
namespace ims = ::vendor::nuvex::hardware::ims::V1_0;
namespace engcam = ::vendor::nuvex::hardware::engcamera::V1_0;
namespace extcam = ::vendor::nuvex::hardware::extcamera::V1_0;
using engcamera_testing::contentOf;
using engcamera_testing::MemoryFile;

// Radio answers asynchronously: setCallback stores the client's two objects, and both requests
// return at once, leaving the answers to a thread started by answerLater.
struct Radio : Described<ims::IVoskImsRadio>::Default {
    // Guards response and indication as a pair. Calls are served by a pool of up to four threads,
    // so a setCallback can run beside a query.
    std::mutex lock;
    sp<ims::IVoskImsRadioResponse> response;
    sp<ims::IVoskImsRadioIndication> indication;

    Return<void> setCallback(const sp<ims::IVoskImsRadioResponse>& r,
                             const sp<ims::IVoskImsRadioIndication>& i) override {
        _hidl_log.record("setCallback");
        std::lock_guard<std::mutex> g(lock);
        response = r;
        indication = i;
        return ::android::hardware::Void();
    }
    Return<void> queryVopsStatus(int32_t serial) override {
        _hidl_log.record("queryVopsStatus");
        answerLater([serial](const auto& r, const auto& i) {
            // Either object may be null, for instance when a query comes before any setCallback,
            // and then that answer is skipped. Serial 41 gives queryVopsStatusResponse(41, 0,
            // true) and the indication "vops 41".
            if (r) r->queryVopsStatusResponse(serial, 0, true);
            if (i) i->oemCommonInd("vops " + std::to_string(serial));
        });
        return ::android::hardware::Void();
    }
    Return<void> sendOemCommand(int32_t serial, uint32_t command,
                                const hidl_string& data) override {
        _hidl_log.record("sendOemCommand");
        // The argument is only lent for the length of this call, while the lambda runs later on
        // another thread, so it must own a copy of the text.
        std::string text = data;
        answerLater([serial, command, text](const auto& r, const auto& i) {
            // The command number is sent back as the response's second argument, so a client can
            // tell that it arrived intact: serial -7 with command 9 is answered with (-7, 9).
            if (r) r->sendOemCommandResponse(serial, command);
            if (i) i->oemCommonInd(text);
        });
        return ::android::hardware::Void();
    }

    template <typename F>
    void answerLater(F f) {
        // The lock covers only the copying of the two pointers into the thread's lambda. The calls
        // to the client run without it, so a slow client does not hold up setCallback. The thread
        // is detached and captures no this, so it must own whatever it uses.
        std::lock_guard<std::mutex> g(lock);
        std::thread([f, r = response, i = indication] { f(r, i); }).detach();
    }
};

struct EngCamera : Described<engcam::IEngCamera>::Default {
    Return<bool> writeCameraFileToPersist(const engcam::nuvex_hal_buffer_eng& b,
                                          const hidl_string& name) override {
        _hidl_log.record("writeCameraFileToPersist");
        // True only when the content read through the received descriptor equals name, which shows
        // that the handle arrived usable.
        return contentOf(b.bufferHandle) == std::string(name);
    }
    Return<bool> readCameraFileFromPersist(const hidl_handle& h, const hidl_string& name) override {
        _hidl_log.record("readCameraFileFromPersist");
        // Descriptors come first in a native handle's data, so data[0] is one only if numFds is at
        // least 1.
        if (h.getNativeHandle() == nullptr || h->numFds < 1) return false;
        // pwrite leaves the file offset alone, which a duplicated descriptor shares with the
        // client's own. An error (-1) or a short write makes the result false.
        return pwrite(h->data[0], name.c_str(), name.size(), 0) ==
               static_cast<ssize_t>(name.size());
    }
    Return<int32_t> setCallback(const sp<engcam::IEngCameraCallback>& cb) override {
        _hidl_log.record("setCallback");
        if (cb == nullptr) return 0;
        // One thread makes both calls on one object, so the client hears "ready" before the frame.
        // The test compares them in that order.
        std::thread([cb] {
            cb->notifyCallback(1, "ready");
            // Must stay alive until dataCallback returns, because the handle passed there is the
            // file's own. The 5 sent with it is the length of "frame".
            MemoryFile frame("frame");
            cb->dataCallback(2, {hidl_handle(frame.handle), 5, 0}, "frame.raw");
        }).detach();
        return 1;
    }
};

struct ExtCamera : Described<extcam::IExtCamera>::Default {
    Return<uint32_t> setCallback(extcam::ClientRole role,
                                 const sp<extcam::IExtCameraCallback>& cb) override {
        _hidl_log.record("setCallback");
        if (cb != nullptr) {
            std::thread([cb, role] {
                // The role's number is reused as the status: a role of 1 is reported as status 1,
                // and the call itself returns 2.
                cb->onServiceStatusChanged(static_cast<extcam::ServiceStatus>(role));
                cb->onRequestedBufferInfo({1280, 720, 1, 4});
            }).detach();
        }
        return static_cast<uint32_t>(role) + 1;
    }
};

template <typename I>
bool serve(const sp<I>& object) {
    ::android::status_t status = object->registerAsService("default");
    if (status != OK) fprintf(stderr, "registering %s failed: %d\n", I::descriptor, status);
    return status == OK;
}

}  // namespace

int main() {
    // Must precede any output on the stream. With line buffering each "called" line is written out
    // when complete, where the test program is looking for it.
    setvbuf(stderr, nullptr, _IOLBF, 0);
    ::hidl_package_testing::CallLog::observe(
        [](const char* name) { fprintf(stderr, "called %s\n", name); });
    ::android::hardware::configureRpcThreadpool(4, true);
    namespace hw = ::vendor::nuvex::hardware;
    // The chain stops at the first failure: later objects are neither created nor registered, so
    // the service that tests wait for does not appear.
    bool ok = serve<ims::IVoskImsRadio>(new Radio()) &&
              serve<engcam::IEngCamera>(new EngCamera()) &&
              serve<extcam::IExtCamera>(new ExtCamera()) &&
              serve<hw::nrms::V1_0::INrmsHalProxy>(
                  new Described<hw::nrms::V1_0::INrmsHalProxy>::Default()) &&
              serve<hw::nfc::V1_0::INuvexNfc>(new Described<hw::nfc::V1_0::INuvexNfc>::Default()) &&
              serve<hw::engsensor::V1_0::IEngSensor>(
                  new Described<hw::engsensor::V1_0::IEngSensor>::Default()) &&
              serve<hw::lmvibrator::V1_0::ILinearMotorVibrator>(
                  new Described<hw::lmvibrator::V1_0::ILinearMotorVibrator>::Default()) &&
              serve<hw::nuvexSensor::V1_0::ISensorFeature>(
                  new Described<hw::nuvexSensor::V1_0::ISensorFeature>::Default()) &&
              // Last: tests wait for this one.
              serve<hw::engineer::V1_0::IEngineer>(
                  new Described<hw::engineer::V1_0::IEngineer>::Default());
    if (!ok) return 1;
    ::android::hardware::joinRpcThreadpool();
    // Joining the pool is not expected to return, so getting here counts as a failure.
    return 1;
}
