// The nine wire-only packages between processes: a server program registers every request
// interface; this process calls every method under its pinned code and sees it arrive, and the
// servers' callbacks reach this process from threads of their own.

#include <android/hidl/base/1.0/BpHwBase.h>
#include <device/test_root.h>
#include <gtest/gtest.h>
#include <hwtransport/testing/DeviceService.h>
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

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "memory_file.h"

namespace {

using namespace hidl_package_testing;
using namespace hwtransport_testing;
using ::android::sp;
using ::android::hardware::getOrCreateCachedBinder;
using ::android::hardware::hidl_handle;
using ::android::hardware::hidl_string;
using ::android::hardware::IBinder;
using ::android::hardware::Return;
using ::android::hardware::Void;
using ::android::hidl::base::V1_0::BpHwBase;
using ::android::hidl::base::V1_0::IBase;
using engcamera_testing::contentOf;
using engcamera_testing::MemoryFile;
namespace hw = ::vendor::nuvex::hardware;
namespace ims = hw::ims::V1_0;
namespace engcam = hw::engcamera::V1_0;
namespace extcam = hw::extcamera::V1_0;

constexpr const char* kServer = "nuvex_wireonly_test_server";

// Counts complete log lines. The newline in the pattern keeps a method from matching a longer name
// that starts with it. The interface is not part of the line, so setCallback of the radio and of
// both cameras share one count.
size_t timesCalled(const std::string& err, const std::string& method) {
    const std::string line = "called " + method + "\n";
    size_t n = 0;
    for (size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++n;
    return n;
}

// Every test gets a server process of its own, so callbacks stored by one test are unknown to the
// next.
class WireOnlyProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        // Waits for IEngineer, which the server registers last; once it is there, the other
        // services are registered too. The fatal assertion keeps the test body from running
        // without a server.
        server_ = std::make_unique<RunningProgram>(
            DeviceProgram{kServer, hw::engineer::V1_0::IEngineer::descriptor}, root_.dir());
        ASSERT_TRUE(server_->ready()) << server_->err();
    }

    // Calls every method of I on the server with default arguments, through a proxy whose
    // transactions pass a recorder: each goes out under its own code and arrives as itself.
    template <typename I>
    void callEveryMethod() {
        SCOPED_TRACE(I::descriptor);
        sp<I> remote = I::getService("default");
        ASSERT_NE(nullptr, remote.get());
        // The recorder has to sit in front of a real proxy; a local object would be called without
        // any transaction.
        ASSERT_TRUE(remote->isRemote());
        // The recorder wraps the proxy's binder, and a base proxy built on the recorder is cast
        // back to I. Calls through pinned therefore pass the recorder on their way to the server.
        sp<CodeRecorder> recorder = new CodeRecorder(getOrCreateCachedBinder(remote.get()));
        sp<I> pinned = I::castFrom(sp<IBase>(new BpHwBase(recorder)));
        ASSERT_NE(nullptr, pinned.get());
        for (const auto& m : Described<I>::methods()) {
            SCOPED_TRACE(m.name);
            // Taken before the call, because the log may already hold this name from another
            // interface. Only growth proves that this call arrived.
            const size_t before = timesCalled(server_->err(), m.name);
            // Drops codes left by the cast or by the previous method, so that the comparison below
            // sees this call alone.
            recorder->codes.clear();
            EXPECT_TRUE(m.call(pinned));
            // Demands exactly one transaction: an extra one fails the test just as a wrong code
            // does.
            EXPECT_EQ(std::vector<uint32_t>{m.code}, recorder->codes);
            // The log comes from another process and may lag behind the call's return, hence the
            // polling for up to ten seconds.
            EXPECT_TRUE(eventually([&] { return timesCalled(server_->err(), m.name) > before; },
                                   std::chrono::seconds(10)));
        }
    }

    device::TestRoot root_;
    // Declared after root_ and so destroyed before it: the server object goes while the directory
    // it was given still has its owner.
    std::unique_ptr<RunningProgram> server_;
};

TEST_F(WireOnlyProgram, EveryMethodOfEveryPackageUnderItsCode) {
    callEveryMethod<hw::engineer::V1_0::IEngineer>();
    callEveryMethod<ims::IVoskImsRadio>();
    callEveryMethod<hw::nrms::V1_0::INrmsHalProxy>();
    callEveryMethod<hw::nfc::V1_0::INuvexNfc>();
    callEveryMethod<engcam::IEngCamera>();
    callEveryMethod<extcam::IExtCamera>();
    callEveryMethod<hw::engsensor::V1_0::IEngSensor>();
    callEveryMethod<hw::lmvibrator::V1_0::ILinearMotorVibrator>();
    callEveryMethod<hw::nuvexSensor::V1_0::ISensorFeature>();
}

// What a client's callback object heard, in order.
struct Heard {
    // Callbacks add lines on transport threads while the test's thread reads them.
    std::mutex lock;
    std::vector<std::string> lines;
    void add(std::string line) {
        std::lock_guard<std::mutex> g(lock);
        lines.push_back(std::move(line));
    }
    // Waits for at least count lines in total since the start, not for count new ones. After a
    // timeout it returns what has arrived, so the caller's comparison shows which line is absent.
    // The lock is released between polls; otherwise add could not get in.
    std::vector<std::string> wait(size_t count) {
        eventually(
            [&] {
                std::lock_guard<std::mutex> g(lock);
                return lines.size() >= count;
            },
            std::chrono::seconds(10));
        std::lock_guard<std::mutex> g(lock);
        return lines;
    }
};

struct ImsResponse : ims::IVoskImsRadioResponse {
    // Refers to an object in the test's body, which must still exist when a callback arrives. The
    // tests therefore wait for all the lines they expect before they end.
    Heard& heard;
    explicit ImsResponse(Heard& h) : heard(h) {}
    Return<void> queryVopsStatusResponse(int32_t serial, uint32_t error, bool supported) override {
        heard.add("vops " + std::to_string(serial) + " " + std::to_string(error) + " " +
                  (supported ? "yes" : "no"));
        return Void();
    }
    Return<void> sendOemCommandResponse(int32_t serial, uint32_t error) override {
        // With this server the second number is the command that was sent, not an error code:
        // command 9 under serial -7 becomes "oem -7 9".
        heard.add("oem " + std::to_string(serial) + " " + std::to_string(error));
        return Void();
    }
};

struct ImsIndication : ims::IVoskImsRadioIndication {
    Heard& heard;
    explicit ImsIndication(Heard& h) : heard(h) {}
    Return<void> oemCommonInd(const hidl_string& data) override {
        heard.add("ind " + std::string(data));
        return Void();
    }
};

TEST_F(WireOnlyProgram, ImsAnswersReachTheClientFromTheServersThread) {
    sp<ims::IVoskImsRadio> radio = ims::IVoskImsRadio::getService("default");
    ASSERT_NE(nullptr, radio.get());
    Heard heard;
    ASSERT_TRUE(radio->setCallback(new ImsResponse(heard), new ImsIndication(heard)).isOk());
    // Two objects: their oneway calls may be served in either order.
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    ASSERT_TRUE(radio->queryVopsStatus(41).isOk());
    EXPECT_EQ(sorted(heard.wait(2)), (std::vector<std::string>{"ind vops 41", "vops 41 0 yes"}));
    ASSERT_TRUE(radio->sendOemCommand(-7, 9, "").isOk());
    // Four, because the two lines of the earlier query are still in the list. Sorting puts both
    // "ind" lines ahead of "oem" and "vops".
    EXPECT_EQ(sorted(heard.wait(4)),
              (std::vector<std::string>{"ind ", "ind vops 41", "oem -7 9", "vops 41 0 yes"}));
}

struct CameraCallback : engcam::IEngCameraCallback {
    Heard& heard;
    explicit CameraCallback(Heard& h) : heard(h) {}
    Return<void> dataCallback(int32_t type, const engcam::nuvex_hal_buffer_eng& buffer,
                              const hidl_string& name) override {
        // The server's descriptor must be usable here, in another process.
        heard.add("data " + std::to_string(type) + " " + std::string(name) + " <" +
                  contentOf(buffer.bufferHandle) + "> " + std::to_string(buffer.size));
        return Void();
    }
    Return<void> notifyCallback(int32_t type, const hidl_string& message) override {
        heard.add("notify " + std::to_string(type) + " " + std::string(message));
        return Void();
    }
};

TEST_F(WireOnlyProgram, CameraHandlesAndCallbacksCrossProcesses) {
    sp<engcam::IEngCamera> camera = engcam::IEngCamera::getService("default");
    ASSERT_NE(nullptr, camera.get());
    // The file's content equals the name passed with it, which is the condition for the server to
    // answer true; 7 is the length of "cal.bin".
    MemoryFile named("cal.bin");
    EXPECT_TRUE(static_cast<bool>(
        camera->writeCameraFileToPersist({hidl_handle(named.handle), 7, 0}, "cal.bin")));
    MemoryFile target("");
    EXPECT_TRUE(static_cast<bool>(camera->readCameraFileFromPersist(target.handle, "persist.bin")));
    // The server wrote through its own duplicate of the descriptor, and both refer to one file, so
    // the text is visible here.
    EXPECT_EQ("persist.bin", contentOf(target.handle));

    Heard heard;
    EXPECT_EQ(1, static_cast<int32_t>(camera->setCallback(new CameraCallback(heard))));
    // Compared unsorted, unlike the radio's answers: here one server thread calls one object, so
    // the order is fixed.
    EXPECT_EQ(heard.wait(2),
              (std::vector<std::string>{"notify 1 ready", "data 2 frame.raw <frame> 5"}));
}

struct ExtCallback : extcam::IExtCameraCallback {
    Heard& heard;
    explicit ExtCallback(Heard& h) : heard(h) {}
    Return<void> onRequestedBufferInfo(const extcam::RequestedBufferInfo& info) override {
        heard.add("buffer " + std::to_string(info.width) + "x" + std::to_string(info.height));
        return Void();
    }
    // The server does not send this, but the interface leaves the method abstract, so the class
    // needs it to be instantiated.
    Return<void> onRequestedAudioInfo(const extcam::RequestedAudioInfo&) override {
        heard.add("audio");
        return Void();
    }
    Return<void> onServiceStatusChanged(extcam::ServiceStatus status) override {
        heard.add("status " + std::to_string(static_cast<uint32_t>(status)));
        return Void();
    }
};

TEST_F(WireOnlyProgram, ExtendedCameraCallsItsClientBack) {
    sp<extcam::IExtCamera> camera = extcam::IExtCamera::getService("default");
    ASSERT_NE(nullptr, camera.get());
    Heard heard;
    // RECORDER has the value 1: the server returns role + 1, here 2, and reports the role itself
    // as the status, hence "status 1" below.
    EXPECT_EQ(2u, static_cast<uint32_t>(
                      camera->setCallback(extcam::ClientRole::RECORDER, new ExtCallback(heard))));
    EXPECT_EQ(heard.wait(2), (std::vector<std::string>{"status 1", "buffer 1280x720"}));
}

}  // namespace
