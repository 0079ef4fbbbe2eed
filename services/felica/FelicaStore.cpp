// Keeps the felica lock state and lock key in two small record files and supplies the file and
// byte helpers for them. A setter builds its record in a zeroed buffer and writes it at offset 0;
// it succeeds only if the whole record was written. A getter reads the file afresh and checks the
// record before handing anything out, so nothing is cached. There is no locking here: callers must
// keep calls from overlapping, as the device methods do with their mutex.
#define LOG_TAG "VoskNfcHal-store"

#include "FelicaStore.h"

#include <device/path.h>
#include <errno.h>
#include <fcntl.h>
#include <log/log.h>
#include <service_common/node_io.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace {

// The status record for locked. Only its last character changes: '0' is locked and '1' is
// unlocked.
constexpr char kLockedRecord[] = "00000001,0";
// Ten characters, without the terminating zero of the literal, which is not written to the file.
constexpr size_t kStatusRecordSize = 10;
constexpr uint8_t kKeyHeader[] = {0x80, 0xF6, 0x17, 0x01, kLockKeyTag};
// The length byte sits at index 5 and the key starts at index 6.
constexpr size_t kKeyHeaderSize = 6;  // the header above and the length byte

void logStoreLine(const char* function) {
    ALOGD("%s:%d enter", function, __LINE__);
    ALOGD("%s: VOSK_SECURESTORE_SUPPORT_VOSKRESERVED", function);
}

// Opens with flags (mode when creating), optionally sets the mode, seeks, writes once, flushes.
int writeOnce(const char* function, const char* path, int flags, bool setMode, int offset,
              const void* data, int count) {
    int fd = device::openFile(path, flags | O_CLOEXEC, 0664);
    if (fd < 0) {
        if (flags & O_CREAT) {
            ALOGD("%s:%d open %s failed! err:%s", function, __LINE__, path, strerror(errno));
        } else {
            ALOGD("open %s failed! err:%s", path, strerror(errno));
        }
        return -1;
    }
    // The mode given to open applies only to a file it creates; this also sets it on one that
    // already existed.
    if (setMode) ALOGD("chmod result ret = %d", fchmod(fd, 0664));
    if (lseek(fd, offset, SEEK_SET) < 0) {
        ALOGD("lseek failed! size:%d", -1);
        close(fd);
        return -1;
    }
    // A negative count would become a huge size after the cast, so it is turned into a failed
    // write without touching the file.
    ssize_t written = count < 0 ? -1 : write(fd, data, static_cast<size_t>(count));
    // A short write is not an error here: the smaller count is returned and callers compare it
    // with their record size.
    if (written < 0) {
        ALOGD("write failed! size:%d", -1);
        close(fd);
        return -1;
    }
    ALOGD("write %d bytes", static_cast<int>(written));
    fsync(fd);
    close(fd);
    return static_cast<int>(written);
}

}  // namespace

size_t memscpy(void* dst, size_t dst_size, const void* src, size_t src_size) {
    size_t n = std::min(dst_size, src_size);
    // Skipping the call for 0 bytes allows a null source, as with an empty key; memcpy requires
    // valid pointers even for size 0.
    if (n > 0) memcpy(dst, src, n);
    return n;
}

bool memsApducmp(const uint8_t* a, size_t a_len, const uint8_t* b, size_t b_len) {
    // Two null arrays are equal whatever their lengths, and a null one never equals a real one,
    // not even an empty one.
    if (a == nullptr || b == nullptr) return a == nullptr && b == nullptr;
    return a_len == b_len && memcmp(a, b, a_len) == 0;
}

void print_text(const char* label, const uint8_t* bytes, int length) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string hex;
    // A zero or negative length prints no digits, so callers can pass a read count before checking
    // it.
    for (int i = 0; i < length; ++i) {
        hex += kHex[bytes[i] >> 4];
        hex += kHex[bytes[i] & 0xF];
    }
    ALOGD("%s : %s", label, hex.c_str());
}

int readInterface(const char* path, int offset, void* buffer, int size) {
    ALOGE("%s:%d enter, path:%s", __func__, __LINE__, path);
    return readNodeOnce(LOG_TAG, path, offset, buffer, size);
}

int writeInterface(const char* path, int offset, const void* data, int count) {
    ALOGE("%s:%d enter, path:%s", __func__, __LINE__, path);
    // Without O_CREAT a missing file is a failure, and nothing is truncated: bytes outside the
    // written range stay.
    return writeOnce(__func__, path, O_WRONLY, false, offset, data, count);
}

int writeInterfaceAutoCreate(const char* path, int offset, const void* data, int count) {
    ALOGE("%s:%d enter, path:%s", __func__, __LINE__, path);
    // Clears the mask for the whole process and leaves it cleared, so the creation mode is applied
    // in full.
    umask(0);
    return writeOnce(__func__, path, O_WRONLY | O_CREAT, true, offset, data, count);
}

// With truncate the data replaces the content as it is; otherwise the data and a newline are added
// to the end.
int writeInterfaceAtEnd(const char* path, const void* data, int count, bool truncate) {
    umask(0);
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND);
    int fd = device::openFile(path, flags, 0600);
    if (fd < 0) {
        ALOGD("open %s failed! err:%s", path, strerror(errno));
        return -1;
    }
    ssize_t last;
    if (truncate) {
        last = count < 0 ? -1 : write(fd, data, static_cast<size_t>(count));
    } else {
        // O_APPEND already places the writes; the seek is there to learn the current size.
        off_t end = lseek(fd, 0, SEEK_END);
        if (end < 0) {
            ALOGD("lseek failed! size:%d", -1);
            fsync(fd);
            close(fd);
            return -1;
        }
        // The limit looks at the size before the write, so a file of 1023 bytes still takes one
        // more line and grows past it.
        if (end > 1023) {
            close(fd);
            return -1;
        }
        if (count > 0) write(fd, data, static_cast<size_t>(count));
        last = write(fd, "\n", 1);
    }
    if (last < 0) {
        ALOGD("write failed! size:%d", -1);
        close(fd);
        return -1;
    }
    fsync(fd);
    close(fd);
    return static_cast<int>(last);
}

uint32_t getFelicaLockStatus_apdu(bool* locked) {
    logStoreLine(__func__);
    uint8_t buffer[kApduBufferSize] = {};
    int count = readInterface(kLockStatusFile, 0, buffer, sizeof(buffer));
    print_text("rApdu from voskReserved :", buffer, count);
    // The last byte read decides the state, and the guard keeps an empty or failed read from
    // indexing before the buffer.
    uint8_t last = count > 0 ? buffer[count - 1] : 0;
    ALOGE("%s:%d readInterface count=%d,lock_status=%d(0x%x)\n", __func__, __LINE__, count, last,
          last);
    // The caller's value is left alone on failure. Otherwise '0' means locked and any other last
    // byte means unlocked.
    if (count < 1) return kStoreFailed;
    *locked = last == '0';
    return kStoreOk;
}

uint32_t setFelicaLockStatus_apdu(bool locked) {
    logStoreLine(__func__);
    uint8_t buffer[kApduBufferSize] = {};
    memscpy(buffer, sizeof(buffer), kLockedRecord, kStatusRecordSize);
    // Index 9 is overwritten, giving "00000001,0" for locked and "00000001,1" for unlocked.
    buffer[kStatusRecordSize - 1] = locked ? '0' : '1';
    print_text("tApdu to voskReserved :", buffer, kStatusRecordSize);
    int written = writeInterfaceAutoCreate(kLockStatusFile, 0, buffer, kStatusRecordSize);
    ALOGD("%s:%d enter try to write wcount=%d \n", __func__, __LINE__, written);
    return written == static_cast<int>(kStatusRecordSize) ? kStoreOk : kStoreFailed;
}

// The caller's key buffer must hold kApduBufferSize bytes. The length is 0 unless a key was really
// copied.
uint32_t getFelicaLockKey_apdu(uint8_t* key, uint32_t* length) {
    logStoreLine(__func__);
    *length = 0;
    uint8_t buffer[kApduBufferSize] = {};
    int count = readInterface(kLockKeyFile, 0, buffer, sizeof(buffer));
    print_text("rApdu from voskReserved :", buffer, count);
    ALOGD("%s:%d readInterface count=%d, respApdu[4]=0x%x\n", __func__, __LINE__, count, buffer[4]);
    // The count is checked first because the subtraction below is unsigned and would wrap for
    // fewer than 6 bytes. With 14 bytes read, a length byte of 8 is accepted and 9 is refused.
    if (count < static_cast<int>(kKeyHeaderSize) || buffer[4] != kLockKeyTag) return kStoreFailed;
    uint32_t keyLength = buffer[5];
    // A record that claims more key bytes than it holds is not a key.
    if (keyLength > static_cast<uint32_t>(count) - kKeyHeaderSize) {
        ALOGE("%s:%d key length %u beyond the %d bytes read", __func__, __LINE__, keyLength, count);
        return kStoreFailed;
    }
    // A length of 0 is a valid record: the call succeeds with no key bytes.
    if (keyLength != 0) {
        memscpy(key, kApduBufferSize, buffer + kKeyHeaderSize, keyLength);
        *length = keyLength;
        ALOGD("%s:%d get Felica Lock key respLen= %d", __func__, __LINE__, keyLength);
    }
    print_text("Felica Key:", key, static_cast<int>(*length));
    return kStoreOk;
}

uint32_t setFelicaLockKey_apdu(const uint8_t* key, size_t length) {
    logStoreLine(__func__);
    print_text("Lock Key:", key, 0);
    // The length byte could not say how long a longer key is.
    if (length > kMaxLockKey) {
        ALOGE("%s:%d key of %zu bytes, at most %zu fit", __func__, __LINE__, length, kMaxLockKey);
        return kStoreFailed;
    }
    uint8_t buffer[kApduBufferSize] = {};
    memscpy(buffer, sizeof(buffer), kKeyHeader, sizeof(kKeyHeader));
    buffer[5] = static_cast<uint8_t>(length);
    memscpy(buffer + kKeyHeaderSize, kMaxLockKey, key, length);
    // A key of 16 bytes makes a record of 22. The file is not shortened, so a longer old key may
    // leave bytes behind, which the length byte makes the getter ignore.
    int recordSize = static_cast<int>(length + kKeyHeaderSize);
    print_text("tApdu to voskReserved :", buffer, recordSize);
    ALOGD("%s:%d enter try to write len=%d \n", __func__, __LINE__, recordSize);
    int written = writeInterfaceAutoCreate(kLockKeyFile, 0, buffer, recordSize);
    ALOGD("%s:%d enter try to write wcount=%d \n", __func__, __LINE__, written);
    return written == recordSize ? kStoreOk : kStoreFailed;
}

uint32_t eraseFelicaLock_apdu() {
    logStoreLine(__func__);
    for (const char* file : {kLockStatusFile, kLockKeyFile}) {
        // A file that does not exist counts as erased, so erasing twice succeeds. The first failed
        // removal ends the loop, which can leave the key in place.
        if (device::existsDevice(file) && device::removeDevice(file) != 0) {
            ALOGE("delete %s failed, %s", file, strerror(errno));
            return kStoreFailed;
        }
    }
    return kStoreOk;
}

int voskSecureStore_test_voskReserved() {
    ALOGD("%s:%d enter", __func__, __LINE__);
    char path[256];
    snprintf(path, sizeof(path), "%s/%s", kFelicaLockDir, "lockstatus.cfg");

    // The locked record followed by three more bytes, 13 in all and without a terminating zero.
    const uint8_t record[] = {'0', '0', '0', '0', '0', '0', '0', '1', ',', '0', 0x26, 0x01, 0x01};
    // The test writes its record in place: what it covers and the file's size are all that is
    // put back afterwards, whatever the file's length.
    device::Fd in(device::openFile(path, O_RDONLY | O_CLOEXEC));
    bool existed = in.ok();
    struct stat st;
    off_t size = existed && fstat(in.get(), &st) == 0 ? st.st_size : 0;
    std::string before = existed ? device::readAtMost(in.get(), sizeof(record)) : std::string();
    // The reading descriptor is closed before the test writes to the same path.
    in.reset();

    print_text("tApdu to voskReserved :", record, sizeof(record));
    ALOGD("%s:%d enter try to write len=%d \n", __func__, __LINE__,
          static_cast<int>(sizeof(record)));
    int written = writeInterfaceAutoCreate(path, 0, record, sizeof(record));
    ALOGD("%s:%d enter try to write wcount=%d \n", __func__, __LINE__, written);
    uint8_t back[kApduBufferSize] = {};
    int count = readInterface(path, 0, back, sizeof(back));
    ALOGD("%s:%d readInterface wcount=%d \n", __func__, __LINE__, count);
    print_text("rApdu from voskReserved :", back, count);

    // A file that was not there before is removed; an existing one gets its old bytes and size
    // back. A 10-byte file grows to 13 during the test, then its 10 bytes are rewritten and the
    // rest is cut off.
    if (!existed) {
        device::removeDevice(path);
    } else if (device::Fd out{device::openFile(path, O_WRONLY | O_CLOEXEC)}; out.ok()) {
        for (size_t at = 0; at < before.size();) {
            ssize_t n =
                pwrite(out.get(), before.data() + at, before.size() - at, static_cast<off_t>(at));
            // A write may take only part of the bytes, so the loop goes on from where it stopped;
            // no progress ends it instead of spinning.
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        if (ftruncate(out.get(), size) != 0) ALOGE("%s:%d truncate failed", __func__, __LINE__);
        fsync(out.get());
    }
    // Reports just the write: 13 when the whole record went in. What was read back is logged and
    // not compared.
    return written;
}
