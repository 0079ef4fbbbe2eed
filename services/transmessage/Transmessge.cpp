// Answers the remote ITransmessge calls by checking their arguments and leaving the file work to
// the functions of TransmessgeFiles.h. Usage records are addressed by a type number that picks a
// fixed directory, while the other calls take the caller's own path. Results in bytes go through
// one helper to the caller's callback, where a failed read shows up as an empty vector. The object
// keeps no state between calls.
#define LOG_TAG "TransmessgeService"

#include "Transmessge.h"

#include <log/log.h>

#include <string>
#include <vector>

#include "TransmessgeFiles.h"

namespace vendor::nuvex::hardware::transmessage::V1_0::implementation {

using ::android::hardware::Void;

namespace {

// Types 1001 to 1016 pass the range check, but only 1002 and 1008 have a directory: a save with
// 1005 gets past the check and still returns false.
constexpr uint32_t kFirstType = 1001;
constexpr uint32_t kLastType = 1016;
constexpr uint32_t kUsageType = 1008;
constexpr uint32_t kMediaType = 1002;
constexpr int32_t kMaxFileWrite = 0xC0000;

// Runs the callback before returning, as a synchronous HIDL call must, even when there are no
// bytes to hand over.
template <typename Callback>
Return<void> answer(const Callback& cb, const std::vector<uint8_t>& bytes) {
    cb(hidl_vec<uint8_t>(bytes));
    return Void();
}

}  // namespace

Transmessge::Transmessge() { ALOGD("Transmessge test"); }

Transmessge::~Transmessge() { ALOGD("exit Transmessge here"); }

Return<bool> Transmessge::saveVoskUsageRecords(uint32_t type, const hidl_string& name,
                                               const hidl_string& data, bool append) {
    // From here on both strings end at their first NUL, so data with a NUL inside is stored only
    // up to it.
    const char* recordName = name.c_str();
    const char* text = data.c_str();
    if (text[0] == '\0' || type < kFirstType || type > kLastType || recordName[0] == '\0' ||
        !isRecordName(recordName)) {
        ALOGE("%s invalid data", "saveVoskUsageRecords");
        return false;
    }
    const char* directory = type == kUsageType   ? kUsageDir
                            : type == kMediaType ? kMediaDir
                                                 : nullptr;
    if (directory == nullptr) return false;
    return writeinterface_file(directory, recordName, text, append) != -1;
}

// Media records (1002) can be saved but answer empty here, without an error line.
Return<void> Transmessge::readVoskUsageRecords(uint32_t type, const hidl_string& name,
                                               readVoskUsageRecords_cb _hidl_cb) {
    std::vector<uint8_t> bytes;
    if (type < kFirstType || type > kLastType) {
        ALOGE("%s invalid type", "readVoskUsageRecords");
    } else if (type == kUsageType) {
        if (isRecordName(name.c_str())) {
            bytes = readinterface_data(kUsageDir, name.c_str());
        } else {
            ALOGE("%s invalid data", "readVoskUsageRecords");
        }
    }
    if (isLogOpend()) {
        ALOGD("%s result size : %lu", "readVoskUsageRecords",
              static_cast<unsigned long>(bytes.size()));
    }
    return answer(_hidl_cb, bytes);
}

// The count stored follows length, not data.size(): 60 out of 100 bytes is accepted, 100 out of 60
// is refused. The sign of length is tested before its cast to size_t, which would turn a negative
// value into a huge one.
Return<int32_t> Transmessge::saveVoskFile(int32_t file_max, const hidl_string& path, int32_t offset,
                                          bool append, int32_t length,
                                          const hidl_vec<uint8_t>& data) {
    if (isLogOpend()) {
        ALOGD("file_max:%d, path:%s, offset:%d, append:%d, length:%d, data.size:%zu", file_max,
              path.c_str(), offset, append, length, data.size());
    }
    // A negative length or offset names no bytes and no position of the file.
    if (file_max < 1 || path.empty() || length > kMaxFileWrite || data.size() == 0 || length < 0 ||
        static_cast<size_t>(length) > data.size() || offset < 0) {
        ALOGE("%s invalid data", "saveVoskFile");
        return -1;
    }
    if (length == 0 || data[0] == 0) ALOGE("%s Failed to allocate memory", "saveVoskFile");
    return saveCallerFile(path.c_str(), offset, append, data.data(), length);
}

Return<void> Transmessge::readVoskFile(const hidl_string& path, int32_t offset, int32_t length,
                                       readVoskFile_cb _hidl_cb) {
    std::vector<uint8_t> bytes;
    int count = readInterface(path.c_str(), offset, &bytes, length);
    if (isLogOpend()) ALOGD("readVoskFile count=%d, requestLength=%d", count, length);
    // Both -1 and 0 answer empty. With a 100-byte file, offset 90 and length 50 give 10 bytes;
    // offset 100 gives none.
    if (count < 1) bytes.clear();
    return answer(_hidl_cb, bytes);
}

Return<int32_t> Transmessge::getFileSize(const hidl_string& path) {
    return callerFileSize(path.c_str());
}

Return<bool> Transmessge::deleteFile(const hidl_string& path) {
    if (path.empty()) {
        ALOGE("invalid data");
        return false;
    }
    return deleteCallerFile(path.c_str());
}

Return<bool> Transmessge::makeDir(const hidl_string& path) {
    if (path.empty()) {
        ALOGE("invalid data");
        return false;
    }
    return makeCallerDir(path.c_str());
}

Return<void> Transmessge::achieveFileListName(const hidl_string& dir,
                                              achieveFileListName_cb _hidl_cb) {
    // Subfolders are included: for dir "/a", the file "/a/b/c" is listed as "/b/c#".
    return answer(_hidl_cb, getFileListVector(dir.c_str(), true));
}

}  // namespace vendor::nuvex::hardware::transmessage::V1_0::implementation
