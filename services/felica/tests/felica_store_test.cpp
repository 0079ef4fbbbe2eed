// The lock store's files: their byte layouts, every status path, and what no stored record or
// key length may make the store read or write.

#include <device/test_root.h>
#include <gptee/simulation.h>
#include <gtest/gtest.h>
#include <log/log_capture.h>
#include <service_common/testing/Memory.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FelicaStore.h"
#include "GpStorage.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ::nuvex::log::LogCapture;

// Gives each test a device root of its own with the lock folder in place, since the store's writes
// create files only.
class FelicaStoreTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(root.mkdirs(kFelicaLockDir)); }
    device::TestRoot root;
};

// Follows the status record from the bytes written to the state read back. The last character is
// inverted against the argument: locked is stored as 0 and unlocked as 1.
TEST_F(FelicaStoreTest, LockStatusRecordAndItsReadings) {
    EXPECT_EQ(kStoreOk, setFelicaLockStatus_apdu(true));
    EXPECT_EQ(root.read(kLockStatusFile), "00000001,0");
    struct stat st;
    ASSERT_EQ(0, stat(root.host(kLockStatusFile).c_str(), &st));
    // The mask keeps the set-id and sticky bits in the comparison, so the mode has to be 0664 and
    // nothing more.
    EXPECT_EQ(0664u, st.st_mode & 07777);
    bool locked = false;
    EXPECT_EQ(kStoreOk, getFelicaLockStatus_apdu(&locked));
    EXPECT_TRUE(locked);
    EXPECT_EQ(kStoreOk, setFelicaLockStatus_apdu(false));
    EXPECT_EQ(root.read(kLockStatusFile), "00000001,1");
    EXPECT_EQ(kStoreOk, getFelicaLockStatus_apdu(&locked));
    EXPECT_FALSE(locked);

    // The state is the last byte read: locked exactly when it is the character 0.
    const struct {
        // Only the last byte counts, so a lone 0 reads as locked and a 2 as unlocked. An empty
        // file fails just as a missing one does, and both leave the caller's value alone.
        const char* content;
        bool ok;
        bool locked;
    } cases[] = {{"0", true, true},
                 {"x,0", true, true},
                 {"00000001,2", true, false},
                 {"", false, true},
                 {nullptr, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content ? c.content : "<missing>");
        if (c.content) {
            ASSERT_TRUE(root.write(kLockStatusFile, c.content));
        } else {
            ASSERT_TRUE(root.remove(kLockStatusFile));
        }
        bool got = true;  // left alone when nothing could be read
        EXPECT_EQ(c.ok ? kStoreOk : kStoreFailed, getFelicaLockStatus_apdu(&got));
        EXPECT_EQ(c.locked, got);
    }
}

// Pins down the key record: four fixed bytes, the tag 0x27, one length byte and then the key.
// Three key bytes therefore make a file of 9.
TEST_F(FelicaStoreTest, LockKeyRecordIsWrittenInPlace) {
    const uint8_t key[] = {1, 2, 3};
    EXPECT_EQ(kStoreOk, setFelicaLockKey_apdu(key, 3));
    EXPECT_EQ(root.read(kLockKeyFile), std::string("\x80\xF6\x17\x01\x27\x03\x01\x02\x03", 9));
    uint8_t got[kApduBufferSize] = {};
    // Starts away from 3, so the comparison below proves that the length was written.
    uint32_t length = 99;
    EXPECT_EQ(kStoreOk, getFelicaLockKey_apdu(got, &length));
    EXPECT_EQ(Bytes(got, got + length), Bytes(key, key + 3));

    // No truncation: a shorter key leaves the old record's tail behind it.
    const Bytes ten(10, 0xAA), five(5, 0x55);
    ASSERT_EQ(kStoreOk, setFelicaLockKey_apdu(ten.data(), ten.size()));
    ASSERT_EQ(kStoreOk, setFelicaLockKey_apdu(five.data(), five.size()));
    // The ten-byte key made a record of 6 + 10 = 16 bytes. The five-byte one covers only the first
    // 11, so five bytes of 0xAA stay at the end and the length byte alone keeps them out of the
    // key.
    EXPECT_EQ(root.read(kLockKeyFile).size(), 16u);
    EXPECT_EQ(kStoreOk, getFelicaLockKey_apdu(got, &length));
    EXPECT_EQ(Bytes(got, got + length), five);
}

TEST_F(FelicaStoreTest, LockKeyReadingsOfStoredRecords) {
    // Builds a record whose claimed length and number of key bytes held are chosen apart, so that
    // it can claim more or less than it holds.
    const auto record = [](uint8_t tag, uint8_t claimed, size_t held) {
        std::string r("\x80\xF6\x17\x01", 4);
        r += static_cast<char>(tag);
        r += static_cast<char>(claimed);
        return r + std::string(held, '\x42');
    };
    // The limit is the 256-byte read buffer: 6 header bytes and 250 of key fill it exactly, while
    // a claim of 255 would need 261 and fails even though the file is long enough. A record with
    // fewer key bytes than it claims fails too, and one with more yields just the claimed ones.
    const struct {
        const char* what;
        std::string content;
        bool ok;
        size_t length;
    } cases[] = {
        {"empty key", record(0x27, 0, 0), true, 0},
        {"other tag", record(0x28, 0, 0), false, 0},
        {"short header", std::string("\x80\xF6\x17\x01\x27", 5), false, 0},
        {"longest key", record(0x27, 250, 250), true, 250},
        {"old tail after the key", record(0x27, 2, 8), true, 2},
        {"claims more than it holds", record(0x27, 200, 3), false, 0},
        {"claims past the read buffer", record(0x27, 255, 300), false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(root.write(kLockKeyFile, c.content));
        uint8_t got[kApduBufferSize] = {};
        // A value no case expects, so a failed read is seen to set the length to 0 and not to
        // leave it as it was.
        uint32_t length = 77;
        EXPECT_EQ(c.ok ? kStoreOk : kStoreFailed, getFelicaLockKey_apdu(got, &length));
        EXPECT_EQ(c.length, length);
    }
    ASSERT_TRUE(root.remove(kLockKeyFile));
    uint32_t length = 77;
    uint8_t got[kApduBufferSize] = {};
    EXPECT_EQ(kStoreFailed, getFelicaLockKey_apdu(got, &length));
    EXPECT_EQ(0u, length);
}

// The length is checked before the file is touched: after the refusal the old two-byte record is
// still there byte for byte.
TEST_F(FelicaStoreTest, KeyLongerThanARecordHoldsIsRefused) {
    const Bytes old = {9, 9};
    ASSERT_EQ(kStoreOk, setFelicaLockKey_apdu(old.data(), old.size()));
    const Bytes tooLong(251, 0x11);
    EXPECT_EQ(kStoreFailed, setFelicaLockKey_apdu(tooLong.data(), tooLong.size()));
    EXPECT_EQ(root.read(kLockKeyFile), std::string("\x80\xF6\x17\x01\x27\x02\x09\x09", 8));
    const Bytes longest(250, 0x22);
    EXPECT_EQ(kStoreOk, setFelicaLockKey_apdu(longest.data(), longest.size()));
    // The longest key gives 6 + 250 = 256 bytes, the size of the read buffer.
    EXPECT_EQ(root.read(kLockKeyFile).size(), 256u);
}

// Erasing is repeatable, since files that are already missing count as erased. The status file
// goes first and the key second, and a failure on the first ends the erase.
TEST_F(FelicaStoreTest, EraseRemovesWhatIsThere) {
    EXPECT_EQ(kStoreOk, eraseFelicaLock_apdu());
    ASSERT_EQ(kStoreOk, setFelicaLockStatus_apdu(true));
    // A null key with length 0 is accepted and still creates the file, holding a header with no
    // key bytes. That is enough for the erase to have something to remove.
    ASSERT_EQ(kStoreOk, setFelicaLockKey_apdu(nullptr, 0));
    EXPECT_EQ(kStoreOk, eraseFelicaLock_apdu());
    EXPECT_FALSE(root.exists(kLockStatusFile));
    EXPECT_FALSE(root.exists(kLockKeyFile));

    // A status "file" that cannot be removed stops the erase before the key.
    ASSERT_TRUE(root.write(std::string(kLockStatusFile) + "/inside", "x"));
    // The line above turned the status path into a folder with a file inside, which cannot be
    // deleted as a file. The key stored here must then survive the failed erase.
    ASSERT_EQ(kStoreOk, setFelicaLockKey_apdu(nullptr, 0));
    LogCapture log(false);
    EXPECT_EQ(kStoreFailed, eraseFelicaLock_apdu());
    EXPECT_TRUE(
        log.contains("delete /mnt/vendor/voskreserve/connectivity/felicalock/"
                     "lockstatus.cfg failed"));
    EXPECT_TRUE(root.exists(kLockKeyFile));
}

// The self-test writes 13 bytes over the status file, so each part checks that what those bytes
// covered, and the file's size, come back.
TEST_F(FelicaStoreTest, SelfTestLeavesTheLockStateAsItFoundIt) {
    struct stat st;
    EXPECT_EQ(13, voskSecureStore_test_voskReserved());
    // There was no status file before the test, so none may remain after it.
    EXPECT_FALSE(root.exists(kLockStatusFile));
    ASSERT_EQ(kStoreOk, setFelicaLockStatus_apdu(true));
    EXPECT_EQ(13, voskSecureStore_test_voskReserved());
    // The stored record has 10 bytes and the test write 13, so putting it back also means cutting
    // the three extra bytes off.
    EXPECT_EQ(root.read(kLockStatusFile), "00000001,0");
    bool locked = false;
    EXPECT_EQ(kStoreOk, getFelicaLockStatus_apdu(&locked));
    EXPECT_TRUE(locked);
    // Longer files are put back as they were, read no further than what the test covers.
    for (off_t size : {off_t(16), off_t(200) << 20}) {
        // The content is 14 bytes, one more than the test write covers. The truncate below then
        // stretches the file with zeros to 16 bytes or to 200 MiB.
        ASSERT_TRUE(root.write(kLockStatusFile, "00000001,1tail"));
        ASSERT_EQ(0, truncate(root.host(kLockStatusFile).c_str(), size));
        // Taken before the self-test so that only its own growth is measured. Reading the whole
        // 200 MiB file into memory would exceed the 64 MiB allowed below.
        const long peak = device::processUsage(getpid()).hwmKb;
        EXPECT_EQ(13, voskSecureStore_test_voskReserved());
        EXPECT_LT(device::processUsage(getpid()).hwmKb - peak, 64 * 1024);
        ASSERT_EQ(0, stat(root.host(kLockStatusFile).c_str(), &st));
        EXPECT_EQ(st.st_size, size);
        // One byte more than is read, left zero, so that the text is terminated for the string
        // comparison.
        char head[15] = {};
        EXPECT_EQ(14, readInterface(kLockStatusFile, 0, head, 14));
        EXPECT_STREQ(head, "00000001,1tail");
    }
}

// Walks one file through the helpers in order, so each expected content builds on the calls before
// it.
TEST_F(FelicaStoreTest, FileAccessHelpers) {
    const char* file = "/mnt/vendor/voskreserve/connectivity/felicalock/other";
    EXPECT_EQ(-1, writeInterface(file, 0, "ab", 2));  // never creates
    EXPECT_EQ(2, writeInterfaceAutoCreate(file, 0, "ab", 2));
    // Writing at offset 1 replaces only the b, and the rest of the file stays.
    EXPECT_EQ(1, writeInterface(file, 1, "Z", 1));
    EXPECT_EQ(root.read(file), "aZ");
    char buffer[4] = {};
    // Four bytes are asked for where one is left, and the short read answers its count and not a
    // failure.
    EXPECT_EQ(1, readInterface(file, 1, buffer, sizeof(buffer)));
    EXPECT_EQ(-1, readInterface("/none", 0, buffer, sizeof(buffer)));

    // Appending gives the newline's count; a file above 1023 bytes takes no more.
    EXPECT_EQ(1, writeInterfaceAtEnd(file, "cd", 2, false));
    EXPECT_EQ(root.read(file), "aZcd\n");
    // With truncate set the old content goes, no newline is added and the answer is the data's own
    // count, 3.
    EXPECT_EQ(3, writeInterfaceAtEnd(file, "new", 3, true));
    EXPECT_EQ(root.read(file), "new");
    // 1024 bytes is the first size over the limit, so the append is refused and the file keeps its
    // size.
    ASSERT_TRUE(root.write(file, std::string(1024, 'f')));
    EXPECT_EQ(-1, writeInterfaceAtEnd(file, "x", 1, false));
    EXPECT_EQ(root.read(file).size(), 1024u);
}

TEST(FelicaUtilities, CopyCompareAndHex) {
    uint8_t dst[4] = {};
    const uint8_t src[] = {1, 2, 3, 4, 5, 6};
    // The copy stops at the smaller of the two sizes: 4 of the 6 source bytes fit here, and just 2
    // are offered on the next line.
    EXPECT_EQ(4u, memscpy(dst, sizeof(dst), src, sizeof(src)));
    EXPECT_EQ(2u, memscpy(dst, sizeof(dst), src, 2));
    const uint8_t same[] = {1, 2, 3};
    EXPECT_TRUE(memsApducmp(src, 3, same, 3));
    EXPECT_FALSE(memsApducmp(src, 2, same, 3));
    // One null side makes the buffers unequal, while two null sides count as equal whatever
    // lengths are given.
    EXPECT_FALSE(memsApducmp(src, 3, nullptr, 3));
    EXPECT_TRUE(memsApducmp(nullptr, 1, nullptr, 2));

    LogCapture log(false);
    const uint8_t bytes[] = {0x0A, 0xF6, 0x00};
    // Bytes are logged as two uppercase hex digits each, so 0x0A keeps its leading zero. A
    // negative length logs the label with no bytes.
    print_text("Label", bytes, 3);
    print_text("None", bytes, -1);
    EXPECT_TRUE(log.contains("Label : 0AF600"));
    EXPECT_TRUE(log.contains("None : "));
}

TEST(FelicaSecureStorage, RefusesWithoutASessionOrBuffers) {
    // The session is global to the process, so it is closed first in case an earlier test left one
    // open.
    gpstorage_close();
    uint8_t bytes[4] = {};
    EseSgBuffer tx{bytes, 4}, rx{bytes, 4};
    uint32_t result = 0;
    EXPECT_EQ(0xFFFFFFFFu, gpstorage_transceive(&tx, &rx, &result));  // no session
    EXPECT_EQ(0xFFFFFFFFu, gpstorage_transceive_common(&tx, &rx, &result, true, 7));
    EXPECT_EQ(0xFFFFFFFFu, gpstorage_transceive(nullptr, &rx, &result));
    EXPECT_EQ(0xFFFFFFFFu, gpstorage_transceive(&tx, nullptr, &result));
    EXPECT_EQ(0xFFFFFFFFu, gpstorage_transceive(&tx, &rx, nullptr));
    // One byte over the limit of 65546. The array holds only 4 bytes, so the length has to be
    // refused before anything is read from it.
    EseSgBuffer tooLong{bytes, 65547};
    EXPECT_EQ(0xFFFFFFFFu, gpstorage_transceive(&tooLong, &rx, &result));
}

// The secure-storage client's whole road, on the simulated secure world that hosts the storage
// application as the device's does.
class FelicaSecureStorageRoad : public ::testing::Test {
  protected:
    // Closes before the reset, so that the client does not go on holding a session the simulation
    // has forgotten.
    void SetUp() override {
        gpstorage_close();
        gptee::sim::reset();
    }
    // Closing comes before the misuse check so that mistakes made while closing are counted too.
    void TearDown() override {
        gpstorage_close();
        EXPECT_TRUE(gptee::sim::misuses().empty());
        gptee::sim::reset();
    }
    // One exchange of apdu, with rxSize bytes of room for the response.
    uint32_t exchange(Bytes apdu, size_t rxSize, Bytes* got, bool withValue = false,
                      uint32_t value = 0) {
        got->assign(rxSize, 0);
        EseSgBuffer tx{apdu.data(), static_cast<uint32_t>(apdu.size())};
        EseSgBuffer rx{got->data(), static_cast<uint32_t>(rxSize)};
        // A marker that no test expects back, so a matching result shows that the exchange wrote
        // it.
        result = 0x12345678;
        return gpstorage_transceive_common(&tx, &rx, &result, withValue, value);
    }

    uint32_t result = 0;
};

// The simulated application answers with the command itself, then the value's four bytes if one
// was sent, highest first, then 90 00. A 4-byte command thus gives 6 bytes without a value and 10
// with one.
TEST_F(FelicaSecureStorageRoad, ExchangesCommandsInASessionOpenedAsTheUser) {
    LogCapture log(false);
    ASSERT_EQ(0u, gpstorage_open());
    EXPECT_TRUE(log.contains("session open ok!"));
    EXPECT_EQ(0u, gpstorage_open());  // one session, kept open
    // Two opens still leave a single session, because the second returns as soon as it finds one.
    EXPECT_EQ(1u, gptee::sim::live().sessions);

    const Bytes apdu = {0x80, 0xCA, 0x00, 0x01};
    Bytes got;
    EXPECT_EQ(6u, exchange(apdu, 16, &got));
    EXPECT_EQ(0u, result);
    EXPECT_EQ((Bytes{0x80, 0xCA, 0x00, 0x01, 0x90, 0x00}), Bytes(got.begin(), got.begin() + 6));
    EXPECT_EQ(10u, exchange(apdu, 16, &got, true, 0x01020304));
    EXPECT_EQ((Bytes{0x80, 0xCA, 0x00, 0x01, 1, 2, 3, 4, 0x90, 0x00}),
              Bytes(got.begin(), got.begin() + 10));
    // The answered size, even when the caller's room holds less of it.
    EXPECT_EQ(6u, exchange(apdu, 3, &got));
    EXPECT_EQ((Bytes{0x80, 0xCA, 0x00}), got);

    std::vector<gptee::sim::Invocation> sent = gptee::sim::invocations();
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ(0x10000001u, sent[0].command);
    // Each parameter type takes four bits from the lowest up: D is the partial input and E the
    // partial output. The value input adds a 1 in the third place, which gives 0x1ED for the other
    // command.
    EXPECT_EQ(0xEDu, sent[0].paramTypes);
    EXPECT_EQ(apdu, sent[0].params[0].in);
    // The application is offered the full 65539 bytes, although the caller had room for only 16.
    EXPECT_EQ(65539u, sent[0].params[1].offered);
    EXPECT_EQ(0x10000002u, sent[1].command);
    EXPECT_EQ(0x1EDu, sent[1].paramTypes);
    EXPECT_EQ(0x01020304u, sent[1].params[2].value.a);
    // Both blocks of every exchange have been released while the session is still open.
    EXPECT_EQ(0u, gptee::sim::live().sharedMemories);

    // The close answers the last TEE result, which is 0 here because the exchanges succeeded.
    EXPECT_EQ(0u, gpstorage_close());
    EXPECT_EQ(0u, gptee::sim::live().sessions);
    EXPECT_EQ(0u, gptee::sim::live().contexts);
}

// Takes the failures in the order an exchange would meet them: context, session, each allocation,
// then the command. Each forced failure is lifted before the next part relies on that step.
TEST_F(FelicaSecureStorageRoad, FailuresOnTheRoadAnswerAsTheyShould) {
    LogCapture log(false);
    const Bytes apdu = {0x00, 0xA4};
    Bytes got;

    gptee::sim::failInitializeContext(TEEC_ERROR_GENERIC);
    EXPECT_EQ(TEEC_ERROR_GENERIC, gpstorage_open());
    EXPECT_TRUE(log.contains("TEEC_InitializeContext() ERROR MESSAGE  0xFFFF0000"));
    gptee::sim::failInitializeContext(TEEC_SUCCESS);

    // A refused open closes everything and answers the refusal.
    gptee::sim::failOpenSession(TEEC_ERROR_ACCESS_DENIED);
    EXPECT_EQ(TEEC_ERROR_ACCESS_DENIED, gpstorage_open());
    EXPECT_TRUE(log.contains("TEEC_OpenSession() failed : 0xFFFF0001"));
    // The context had been made before the session was refused, so it must have been finalized
    // again.
    EXPECT_EQ(0u, gptee::sim::live().contexts);
    EXPECT_EQ(0xFFFFFFFFu, exchange(apdu, 16, &got));
    gptee::sim::failOpenSession(TEEC_SUCCESS);

    // A refused allocation, of the command's memory or of the response's, closes everything.
    for (int allowed : {0, 1}) {
        SCOPED_TRACE(allowed);
        // Opened anew in each round, because the failed allocation of the round before closed
        // everything.
        ASSERT_EQ(0u, gpstorage_open());
        // With 0 allowed the command's memory is refused. With 1 it is granted and the response's
        // is refused, so the first block has to be released on the way out.
        gptee::sim::failAllocationsAfter(allowed);
        log.clear();
        EXPECT_EQ(0xFFFFFFFFu, exchange(apdu, 16, &got));
        EXPECT_EQ(TEEC_ERROR_OUT_OF_MEMORY, result);
        EXPECT_TRUE(log.contains("AllocateSharedMemory failed() returned 0xFFFF000C"));
        EXPECT_EQ(0u, gptee::sim::live().sharedMemories);
        EXPECT_EQ(0u, gptee::sim::live().sessions);
        EXPECT_EQ(0u, gptee::sim::live().contexts);
        // Lifts the limit, so the later exchanges can allocate again.
        gptee::sim::failAllocationsAfter(-1);
    }

    // A failing command releases its memories and keeps the session.
    ASSERT_EQ(0u, gpstorage_open());
    // Only the command without a value is made to fail, which leaves the other one usable in the
    // same session.
    gptee::sim::forceResult(0x10000001, TEEC_ERROR_GENERIC);
    EXPECT_EQ(0xFFFFFFFFu, exchange(apdu, 16, &got));
    EXPECT_EQ(TEEC_ERROR_GENERIC, result);
    EXPECT_TRUE(log.contains("Transceive failed() returned 0xFFFF0000"));
    EXPECT_EQ(0u, gptee::sim::live().sharedMemories);
    EXPECT_EQ(1u, gptee::sim::live().sessions);
    // Sent without another gpstorage_open, so it proves the kept session works: 2 command bytes, 4
    // of value and 2 of status make 8.
    EXPECT_EQ(8u, exchange(apdu, 16, &got, true, 7));
}

}  // namespace
