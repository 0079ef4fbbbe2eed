#pragma once
// The FeliCa lock store: the lock status and lock key in two files of the reserved partition,
// laid out as the secure element's commands are, and the file access under them.

#include <stddef.h>
#include <stdint.h>

constexpr const char* kFelicaLockDir = "/mnt/vendor/voskreserve/connectivity/felicalock/";
constexpr const char* kLockStatusFile =
    "/mnt/vendor/voskreserve/connectivity/felicalock/lockstatus.cfg";
constexpr const char* kLockKeyFile = "/mnt/vendor/voskreserve/connectivity/felicalock/lockKey.cfg";

constexpr uint32_t kStoreOk = 0;
constexpr uint32_t kStoreFailed = 0xFFFF0000u;
// Room for a record read back, and the most key bytes a record can carry.
constexpr size_t kApduBufferSize = 256;
constexpr size_t kMaxLockKey = 250;
constexpr uint8_t kLockKeyTag = 0x27;

// Reads the lock state into locked (left alone when nothing could be read).
uint32_t getFelicaLockStatus_apdu(bool* locked);
uint32_t setFelicaLockStatus_apdu(bool locked);
// Copies the key into key (kApduBufferSize bytes) and its length into length.
uint32_t getFelicaLockKey_apdu(uint8_t* key, uint32_t* length);
// Keys longer than kMaxLockKey are refused: the record could not hold them.
uint32_t setFelicaLockKey_apdu(const uint8_t* key, size_t length);
uint32_t eraseFelicaLock_apdu();

// One open, seek, read or write, close of a device path; the byte count or -1.
int readInterface(const char* path, int offset, void* buffer, int size);
int writeInterface(const char* path, int offset, const void* data, int count);
int writeInterfaceAutoCreate(const char* path, int offset, const void* data, int count);
int writeInterfaceAtEnd(const char* path, const void* data, int count, bool truncate);

size_t memscpy(void* dst, size_t dst_size, const void* src, size_t src_size);
bool memsApducmp(const uint8_t* a, size_t a_len, const uint8_t* b, size_t b_len);
void print_text(const char* label, const uint8_t* bytes, int length);

// Writes a test record to the lock-status file and reads it back; the stored lock state is put
// back afterwards. Answers the test write's count.
int voskSecureStore_test_voskReserved();
