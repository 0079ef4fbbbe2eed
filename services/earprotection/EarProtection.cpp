#define LOG_TAG "EarProtectiontHAL"

#include "EarProtection.h"

#include <log/log.h>
#include <string.h>

namespace vendor::nuvex::hardware::earprotection::V1_0::implementation {

using ::android::hardware::hidl_vec;
using ::android::hardware::Void;

EarProtection::~EarProtection() {}

Return<int32_t> EarProtection::openDev() {
    const hw_module_t* module = nullptr;
    hw_get_module(EARPROTECT_HARDWARE_MODULE_ID, &module);
    if (module == nullptr || module->methods == nullptr || module->methods->open == nullptr) {
        ALOGE("openDev hw_module get failed!");
        return -1;
    }
    ALOGD("openDev hw_module get successful!");
    hw_device_t* device = nullptr;
    if (module->methods->open(module, nullptr, &device) != 0 || device == nullptr) {
        ALOGE("openDev failed!");
        return -1;
    }
    // A second open replaces the device. The one replaced is closed, or the module would keep
    // it for as long as the service runs; a failed open above keeps it in use instead.
    earprotect_device_t* replaced = mDeviceOpen ? mDevice : nullptr;
    mDevice = reinterpret_cast<earprotect_device_t*>(device);
    mDeviceOpen = true;
    if (replaced != nullptr && replaced->common.close(&replaced->common) != 0) {
        ALOGE("openDev: closing the replaced device failed!");
    }
    ALOGD("openDev successful!");
    return 0;
}

Return<int32_t> EarProtection::closeDev() {
    ALOGD("closeDev");
    if (!mDeviceOpen || mDevice->common.close(&mDevice->common) != 0) {
        ALOGE("closeDev failed!");
        return -1;
    }
    mDeviceOpen = false;
    return 0;
}

Return<int32_t> EarProtection::startStream() {
    int result = mDeviceOpen ? mDevice->start(mDevice) : -1;
    ALOGD("startStream");
    if (result != 0) {
        ALOGE("startStream failed!");
        return -1;
    }
    return 0;
}

Return<int32_t> EarProtection::stopStream() {
    ALOGD("stopStream");
    if (!mDeviceOpen || mDevice->stop(mDevice) != 0) {
        ALOGE("stopStream failed!");
        return -1;
    }
    return 0;
}

Return<int32_t> EarProtection::getBufferSize() {
    if (!mDeviceOpen) {
        ALOGE("getBufferSize without an open device");
        return -1;
    }
    mBufferSize = mDevice->get_buffer_size(mDevice);
    ALOGD("getBufferSize %d", mBufferSize);
    return mBufferSize;
}

Return<void> EarProtection::readStream(int32_t length, readStream_cb _hidl_cb) {
    // The device fills length bytes of a buffer of the size it last reported: it may never be
    // asked for more, nor for a negative count.
    int32_t size = mBufferSize > 0 ? mBufferSize : 0;
    if (!mDeviceOpen || length < 0 || length > size) {
        ALOGE("readStream of %d bytes refused: device %s, buffer size %d", length,
              mDeviceOpen ? "open" : "not open", mBufferSize);
        _hidl_cb(-1, hidl_vec<uint8_t>());
        return Void();
    }
    hidl_vec<uint8_t> data;
    data.resize(static_cast<size_t>(size));
    if (size > 0) memset(data.data(), 0, data.size());
    int result = mDevice->read(mDevice, data.data(), length);
    _hidl_cb(result, data);
    return Void();
}

}  // namespace vendor::nuvex::hardware::earprotection::V1_0::implementation
