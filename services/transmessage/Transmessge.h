/*
 * Declares the class whose overrides carry out the remote ITransmessge calls. Flags, counts and
 * sizes are returned directly, while results in bytes reach the caller through a callback
 * argument.
 */
#pragma once

#include <hidl/HidlSupport.h>
#include <hidl/Status.h>
#include <vendor/nuvex/hardware/transmessage/1.0/ITransmessge.h>

namespace vendor::nuvex::hardware::transmessage::V1_0::implementation {

using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::Return;

struct Transmessge : public ITransmessge {
    Transmessge();
    ~Transmessge() override;

    Return<bool> saveVoskUsageRecords(uint32_t type, const hidl_string& name,
                                      const hidl_string& data, bool append) override;
    Return<void> readVoskUsageRecords(uint32_t type, const hidl_string& name,
                                      readVoskUsageRecords_cb _hidl_cb) override;
    // Returns the bytes stored, or -1. The count can be below length when the device took only
    // part of the data, so a caller has to compare the two.
    Return<int32_t> saveVoskFile(int32_t file_max, const hidl_string& path, int32_t offset,
                                 bool append, int32_t length,
                                 const hidl_vec<uint8_t>& data) override;
    Return<void> readVoskFile(const hidl_string& path, int32_t offset, int32_t length,
                              readVoskFile_cb _hidl_cb) override;
    // A result of -1 also stands for a file larger than 2147483647 bytes, not just for one that
    // cannot be opened.
    Return<int32_t> getFileSize(const hidl_string& path) override;
    Return<bool> deleteFile(const hidl_string& path) override;
    Return<bool> makeDir(const hidl_string& path) override;
    Return<void> achieveFileListName(const hidl_string& dir,
                                     achieveFileListName_cb _hidl_cb) override;
};

}  // namespace vendor::nuvex::hardware::transmessage::V1_0::implementation
