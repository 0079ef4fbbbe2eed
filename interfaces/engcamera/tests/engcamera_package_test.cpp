// The engineering camera package: native handles bare and inside records, and the callback
// object of setCallback, as a stub and through the passthrough wrapper.

#include <gtest/gtest.h>
#include <hidl/HidlPassthroughSupport.h>
#include <hidl/Loopback.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vendor/nuvex/hardware/engcamera/1.0/Testing.h>

#include <string>
#include <vector>

#include "memory_file.h"

namespace {

using namespace hidl_package_testing;
using ::android::sp;
using ::android::hardware::hidl_handle;
using ::android::hardware::hidl_string;
using ::android::hardware::Return;
using ::android::hardware::Void;
using ::android::hardware::details::loopbackProxy;
using ::android::hardware::details::wrapPassthrough;
using engcamera_testing::contentOf;
using engcamera_testing::MemoryFile;
namespace cam = ::vendor::nuvex::hardware::engcamera::V1_0;
using cam::IEngCamera;
using cam::IEngCameraCallback;
using cam::nuvex_hal_buffer;
using cam::nuvex_hal_buffer_eng;

// Pins both camera interfaces and the layout of their buffer records, then checks that descriptors
// and callback objects arrive usable. The Camera implementation reads or writes the memory file
// through the handle it receives and notes the outcome as text in seen, so the tests compare file
// contents and not descriptor numbers. Handles travel through the loopback proxy. Callback objects
// go through a direct proxy, where the implementation gets the caller's own pointer, and through
// the passthrough wrapper, where it gets another object that forwards to it.
TEST(EngCameraPackage, Table) {
    expectInterface<IEngCameraCallback>(
        {{"vendor.nuvex.hardware.engcamera@1.0::IEngCameraCallback"},
         {"b398448a50055a231f3e444dd0c8db2ed6624be7244303b643fe4dcc3f3342de"},
         {{1, "dataCallback"}, {2, "notifyCallback"}}});
    expectInterface<IEngCamera>(
        {{"vendor.nuvex.hardware.engcamera@1.0::IEngCamera"},
         {"c878ead85cf0518310bb6b98a9125436408c2e6c78471c48d57e9168c1bb0ad6"},
         {{1, "writeCameraFileToPersist"},
          {2, "readCameraFileFromPersist"},
          {3, "getPersistFileSize"},
          {4, "setCallback"},
          {5, "setSloganBuffer"},
          {6, "sloganFileExist"},
          {7, "sloganFileDelete"},
          {8, "sloganFileDeleteAll"},
          {9, "getHalSpecifyBufferSize"},
          {10, "getHalSpecifyBuffer"}}});
    // The entries give name, size, alignment and field offsets. The handle takes 16 bytes, so the
    // first record ends at 20 + 4 = 24 and the second at 36 + 4 = 40, both multiples of 8. Moving
    // a field changes what the two sides of the wire read from the same bytes.
    expectRecordLayouts(
        cam::hidl_testing::recordLayouts(),
        {{"nuvex_hal_buffer_eng", 24, 8, {{"bufferHandle", 0}, {"size", 16}, {"type", 20}}},
         {"nuvex_hal_buffer",
          40,
          8,
          {{"bufferHandle", 0},
           {"size", 16},
           {"type", 20},
           {"width", 24},
           {"height", 28},
           {"stride", 32},
           {"format", 36}}}});
}

struct Camera : Described<IEngCamera>::Default {
    // Grows in call order. A read into a usable handle and a setCallback add nothing.
    std::vector<std::string> seen;
    sp<IEngCameraCallback> callback;
    // Returns true even without a handle, in which case contentOf supplies "<no handle>". A normal
    // line reads "cal.bin <frame bytes> -2 9".
    Return<bool> writeCameraFileToPersist(const nuvex_hal_buffer_eng& b,
                                          const hidl_string& name) override {
        seen.push_back(std::string(name) + " <" + contentOf(b.bufferHandle) + "> " +
                       std::to_string(b.size) + " " + std::to_string(b.type));
        return true;
    }
    // Writes the text into the caller's file, so the result is seen there and not in the reply.
    // The null check has to come before h->data is touched.
    Return<bool> readCameraFileFromPersist(const hidl_handle& h, const hidl_string& name) override {
        if (h.getNativeHandle() == nullptr) {
            seen.push_back(std::string(name) + " <empty>");
            return false;
        }
        std::string text = "contents of " + std::string(name);
        // pwrite at offset 0 ignores the file position, and a partial write counts as failure. For
        // "a.bin" the full text is 17 bytes.
        return pwrite(h->data[0], text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
    }
    // Answers with the stride, so that field is checked through the return value while width,
    // height and format are checked through seen.
    Return<int32_t> setSloganBuffer(const nuvex_hal_buffer& b, const hidl_string& name) override {
        seen.push_back(std::string(name) + " <" + contentOf(b.bufferHandle) + "> " +
                       std::to_string(b.width) + "x" + std::to_string(b.height) + " " +
                       std::to_string(b.format));
        return b.stride;
    }
    // Keeps a strong reference until the next call replaces it; passing null releases the stored
    // one and returns 0.
    Return<int32_t> setCallback(const sp<IEngCameraCallback>& cb) override {
        callback = cb;
        return cb == nullptr ? 0 : 1;
    }
};

TEST(EngCameraPackage, HandlesArriveUsable) {
    sp<Camera> impl = new Camera();
    sp<IEngCamera> proxy = loopbackProxy<IEngCamera>(impl);
    // Must outlive the calls below: hidl_handle only borrows a raw native handle, and MemoryFile
    // closes the descriptor in its destructor.
    MemoryFile file("frame bytes");
    EXPECT_TRUE(static_cast<bool>(
        proxy->writeCameraFileToPersist({hidl_handle(file.handle), -2, 9}, "cal.bin")));
    EXPECT_EQ(-7, static_cast<int32_t>(proxy->setSloganBuffer(
                      {hidl_handle(file.handle), 1, 2, 640, 480, -7, 35}, "slogan")));
    // A record holding an empty handle must arrive with a null handle, which is logged as "<no
    // handle>".
    EXPECT_TRUE(static_cast<bool>(proxy->writeCameraFileToPersist({hidl_handle(), 0, 0}, "empty")));

    MemoryFile target("");
    EXPECT_TRUE(static_cast<bool>(proxy->readCameraFileFromPersist(target.handle, "a.bin")));
    // Read through the test's own handle, so it passes only if the implementation wrote to the
    // same underlying file.
    EXPECT_EQ("contents of a.bin", contentOf(target.handle));
    EXPECT_FALSE(static_cast<bool>(proxy->readCameraFileFromPersist(hidl_handle(), "none")));
    // Five calls were logged or answered, but only four lines exist because the successful read of
    // "a.bin" adds none.
    EXPECT_EQ(impl->seen, (std::vector<std::string>{"cal.bin <frame bytes> -2 9",
                                                    "slogan <frame bytes> 640x480 35",
                                                    "empty <<no handle>> 0 0", "none <empty>"}));
}

TEST(EngCameraPackage, CallbackObjectAsStubAndThroughTheWrapper) {
    sp<Camera> impl = new Camera();
    sp<IEngCameraCallback> callback = new Described<IEngCameraCallback>::Default();
    sp<IEngCamera> proxy = directProxy<IEngCamera>(impl);
    EXPECT_EQ(1, static_cast<int32_t>(proxy->setCallback(callback)));
    // The direct proxy passes the object as it is, so the pointers must be equal.
    EXPECT_EQ(callback.get(), impl->callback.get());
    EXPECT_EQ(0, static_cast<int32_t>(proxy->setCallback(nullptr)));
    EXPECT_EQ(nullptr, impl->callback.get());

    sp<IEngCamera> wrapper = IEngCamera::castFrom(wrapPassthrough<IEngCamera>(impl));
    ASSERT_NE(nullptr, wrapper.get());
    EXPECT_EQ(1, static_cast<int32_t>(wrapper->setCallback(callback)));
    ASSERT_NE(nullptr, impl->callback.get());
    // The wrapper must hand over a wrapped callback, not the client's own object; the next check
    // shows that calls on it still reach the client.
    EXPECT_NE(callback.get(), impl->callback.get());
    EXPECT_TRUE(impl->callback->notifyCallback(4, "through the wrapper").isOk());
    // The downcast is valid because callback was created as exactly this Default type above.
    EXPECT_EQ(
        std::vector<std::string>{"notifyCallback"},
        static_cast<Described<IEngCameraCallback>::Default*>(callback.get())->_hidl_log.calls(1));
}

}  // namespace
