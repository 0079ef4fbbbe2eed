// The transmessage service on the object itself and through the wire: usage records, callers'
// files, and what no caller may do to stored data.

#include <cutils/properties.h>
#include <device/test_root.h>
#include <gtest/gtest.h>
#include <log/log_capture.h>
#include <service_common/testing/Memory.h>
#include <service_common/testing/Sides.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "Transmessge.h"
#include "TransmessgeNotes.h"

namespace {

using ::android::sp;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::nuvex::log::LogCapture;
using ::vendor::nuvex::hardware::transmessage::V1_0::ITransmessge;
using ::vendor::nuvex::hardware::transmessage::V1_0::implementation::kOwnDir;
using ::vendor::nuvex::hardware::transmessage::V1_0::implementation::Transmessge;

using Bytes = std::vector<uint8_t>;

// Folder that records of type 1008 are written to and read back from. The trailing slash lets a
// test put a file name straight behind it.
constexpr const char* kUsage = "/mnt/vendor/voskreserve/media/log/usage/";
// An append that finds the file this large or larger moves it to its pre_ name first. The size
// before the append decides, so a file may end up somewhat larger than this. 786432 is 768 KiB, or
// 0xC0000.
constexpr size_t kRotate = 786432;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string textOf(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Permission bits without the file type. A file that cannot be examined gives 0, which matches
// none of the modes the tests expect, so a missing file fails the comparison.
mode_t modeOf(const std::string& hostPath) {
    struct stat st;
    return stat(hostPath.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Fixture whose parameter picks the side the service is called on, so a test here must hold both
// for the object itself and through the wire. Paths given to the service are device paths; root
// keeps the files behind them, and root.host() gives the place on the host.
class TransmessgeTest : public service_testing::InProcessAndRemote<ITransmessge, Transmessge> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(root.mkdirs(kUsage));
        tm = service();
    }
    // Starts from "?" so that a callback that never ran cannot pass for an empty record. The bytes
    // are copied inside the callback because the vector is lent for that call alone.
    std::string record(uint32_t type, const std::string& name) {
        Bytes got{'?'};
        EXPECT_TRUE(tm->readVoskUsageRecords(type, name, [&](const hidl_vec<uint8_t>& b) {
                          got.assign(b.begin(), b.end());
                      }).isOk());
        return textOf(got);
    }
    // A slice of a caller's file, with the same "?" start as record(): an expected "" proves that
    // the service did answer, and answered nothing.
    std::string readFile(const std::string& path, int32_t offset, int32_t length) {
        Bytes got{'?'};
        EXPECT_TRUE(tm->readVoskFile(path, offset, length, [&](const hidl_vec<uint8_t>& b) {
                          got.assign(b.begin(), b.end());
                      }).isOk());
        return textOf(got);
    }
    // The names a listing answers, in order.
    std::vector<std::string> listed(const std::string& dir) {
        Bytes got;
        EXPECT_TRUE(tm->achieveFileListName(dir, [&](const hidl_vec<uint8_t>& b) {
                          got.assign(b.begin(), b.end());
                      }).isOk());
        std::vector<std::string> names;
        std::istringstream in(textOf(got));
        // Every name ends in '#', so "/x#/s/y#" splits into "/x" and "/s/y", with no empty name
        // after the last mark.
        for (std::string name; std::getline(in, name, '#');) names.push_back(name);
        // Directory order is up to the file system; sorting makes the result comparable.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Answers the count of bytes stored, or -1. A length of -2 stands for the size of data; a test
    // passes another length to have less stored than it sends.
    int32_t save(const std::string& path, int32_t offset, bool append, const std::string& data,
                 int32_t length = -2) {
        return tm->saveVoskFile(1, path, offset, append,
                                length == -2 ? static_cast<int32_t>(data.size()) : length,
                                bytesOf(data));
    }

    device::TestRoot root;
    sp<ITransmessge> tm;
};

// The order of the steps matters: the append makes a.txt with mode 0600, so finding 0600 after the
// replacement shows that the mode was kept, since a file first made by a replacement gets 0664, as
// b.txt does. An append ends the record with a newline, a replacement stores the text as given.
TEST_P(TransmessgeTest, UsageRecordsAppendWithNewlineAndReplaceWhole) {
    std::string file = std::string(kUsage) + "a.txt";
    EXPECT_TRUE(tm->saveVoskUsageRecords(1008, "a.txt", "x", true));
    EXPECT_EQ(root.read(file), "x\n");
    EXPECT_EQ(modeOf(root.host(file)), 0600u);
    // Only the text before a zero byte is the record.
    EXPECT_TRUE(tm->saveVoskUsageRecords(1008, "a.txt", hidl_string("y\0z", 3), true));
    EXPECT_EQ(record(1008, "a.txt"), "x\ny\n");
    // A replaced record keeps its file's mode; a new one gets the mode of plain writes.
    EXPECT_TRUE(tm->saveVoskUsageRecords(1008, "a.txt", "new", false));
    EXPECT_EQ(root.read(file), "new");
    EXPECT_EQ(modeOf(root.host(file)), 0600u);
    EXPECT_TRUE(tm->saveVoskUsageRecords(1008, "b.txt", "fresh", false));
    EXPECT_EQ(modeOf(root.host(std::string(kUsage) + "b.txt")), 0664u);
    // A record that does not exist reads as empty, and the call itself still succeeds.
    EXPECT_EQ(record(1008, "missing.txt"), "");
}

TEST_P(TransmessgeTest, RecordTypesDecideFolderAndReadBack) {
    LogCapture log(false);
    EXPECT_TRUE(tm->saveVoskUsageRecords(1002, "m.txt", "media", true));
    EXPECT_EQ(root.read("/mnt/vendor/voskreserve/media/m.txt"), "media\n");
    EXPECT_EQ(record(1002, "m.txt"), "");  // only the usage folder reads back
    // Type 1005 is refused too, but silently, unlike the types in the table below, which are
    // logged as invalid data.
    EXPECT_FALSE(tm->saveVoskUsageRecords(1005, "t.txt", "x", true));
    EXPECT_FALSE(log.contains("invalid data"));
    // One thing is wrong in each row: the type in the first two, then an empty name, then empty
    // data.
    const struct {
        uint32_t type;
        const char* name;
        const char* data;
    } refused[] = {
        {1017, "t.txt", "x"}, {1000, "t.txt", "x"}, {1008, "", "x"}, {1008, "t.txt", ""}};
    for (const auto& r : refused) {
        // Clearing before the call ties the message to this row and not to an earlier one.
        log.clear();
        EXPECT_FALSE(tm->saveVoskUsageRecords(r.type, r.name, r.data, true)) << r.type;
        EXPECT_TRUE(log.contains("saveVoskUsageRecords invalid data")) << r.type;
    }
    EXPECT_FALSE(root.exists(std::string(kUsage) + "t.txt"));
    log.clear();
    EXPECT_EQ(record(1017, "m.txt"), "");
    EXPECT_TRUE(log.contains("readVoskUsageRecords invalid type"));
}

TEST_P(TransmessgeTest, RecordPathLongerThan256Refused) {
    std::string folder = std::string(kUsage);
    // The limit counts folder and name together. The folder takes 40 characters, leaving 216 for
    // the name: that path of 256 is stored and one of 257 is not. A name of 217 is still within
    // the usual 255 of a file system, so it is the service that refuses it.
    std::string fits(256 - folder.size(), 'n');
    EXPECT_TRUE(tm->saveVoskUsageRecords(1008, fits, "x", true));
    EXPECT_FALSE(tm->saveVoskUsageRecords(1008, fits + "n", "x", true));
    EXPECT_FALSE(root.exists(folder + fits + "n"));
}

TEST_P(TransmessgeTest, RecordRotatesAtThreshold) {
    std::string file = std::string(kUsage) + "r.txt";
    std::string pre = std::string(kUsage) + "pre_r.txt";
    // One byte short of the threshold: 786430 letters and a newline make 786431. The append
    // therefore does not rotate, and its two bytes "b\n" take the file to 786433.
    ASSERT_TRUE(root.write(file, std::string(kRotate - 2, 'a') + "\n"));
    EXPECT_TRUE(tm->saveVoskUsageRecords(1008, "r.txt", "b", true));
    EXPECT_EQ(root.read(file).size(), kRotate + 1);
    EXPECT_FALSE(root.exists(pre));
    EXPECT_EQ(record(1008, "r.txt"), "");  // a full file is not read back

    ASSERT_TRUE(root.write(pre, "older generation"));
    // Exactly at the threshold is enough to rotate. The full file takes the pre_ name unchanged,
    // the older generation there is lost, and the new record starts a file of its own.
    ASSERT_TRUE(root.write(file, std::string(kRotate, 'c')));
    EXPECT_TRUE(tm->saveVoskUsageRecords(1008, "r.txt", "fresh", true));
    EXPECT_EQ(root.read(file), "fresh\n");
    EXPECT_EQ(root.read(pre), std::string(kRotate, 'c'));
    EXPECT_EQ(record(1008, "r.txt"), "fresh\n");
}

TEST_P(TransmessgeTest, RecordNamesStayInTheirFolder) {
    ASSERT_TRUE(root.write("/data/secret", "keep"));
    ASSERT_TRUE(root.write("/mnt/vendor/voskreserve/media/log/x.txt", "keep"));
    ASSERT_TRUE(root.link(std::string(kUsage) + "link.txt", "/data/secret"));
    ASSERT_TRUE(root.link(std::string(kUsage) + "linkdir", "/data"));
    // The names climb out of the folder, name a folder itself, are absolute, or pass through a
    // link, either as the last part or on the way. Append and replacement are both tried, because
    // each must refuse on its own.
    for (const char* name : {"../x.txt", "..", ".", "sub/../../x.txt", "/data/secret", "link.txt",
                             "linkdir/secret", "linkdir/new.txt", "linkdir/./new.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(tm->saveVoskUsageRecords(1008, name, "evil", true));
        EXPECT_FALSE(tm->saveVoskUsageRecords(1008, name, "evil", false));
        EXPECT_EQ(record(1008, name), "");
    }
    // A false answer alone would not show that nothing was written, so the files the names lead to
    // are compared as well.
    EXPECT_EQ(root.read("/data/secret"), "keep");
    EXPECT_EQ(root.read("/mnt/vendor/voskreserve/media/log/x.txt"), "keep");
    EXPECT_FALSE(root.exists("/data/new.txt"));
}

// The steps build on one file, each starting from what the one before left.
TEST_P(TransmessgeTest, SaveFileAtOffsetAppendOrWhole) {
    ASSERT_TRUE(root.write("/data/f", "0123456789"));
    EXPECT_EQ(2, save("/data/f", 100, false, "ab"));  // past the end: at the end
    EXPECT_EQ(root.read("/data/f"), "0123456789ab");
    // A position inside the file overwrites in place: bytes 3 and 4 change, and what follows them
    // stays.
    EXPECT_EQ(2, save("/data/f", 3, false, "XY"));
    EXPECT_EQ(root.read("/data/f"), "012XY56789ab");
    // With append set the offset of 3 does not count; the byte goes to the end.
    EXPECT_EQ(1, save("/data/f", 3, true, "E"));
    EXPECT_EQ(root.read("/data/f"), "012XY56789abE");
    // Offset 0 without append is not an overwrite in place: the 13 bytes are replaced as a whole
    // by these three.
    EXPECT_EQ(3, save("/data/f", 0, false, "new"));
    EXPECT_EQ(root.read("/data/f"), "new");
    // Only the first length bytes, zero bytes included.
    EXPECT_EQ(2, save("/data/g", 0, false, std::string("\0z!", 3), 2));
    EXPECT_EQ(root.read("/data/g"), std::string("\0z", 2));
}

TEST_P(TransmessgeTest, SaveFileRefusesWhatNamesNoBytesOrPosition) {
    ASSERT_TRUE(root.write("/data/f", "0123456789"));
    // Each row breaks one rule and keeps to the others, so its refusal can be traced to that rule.
    // In the third row, for example, length and data agree and exceed 0xC0000 by one byte; in the
    // fifth, length asks for 5 bytes of 4.
    const struct {
        int32_t fileMax;
        const char* path;
        int32_t offset;
        int32_t length;
        size_t size;
    } refused[] = {
        {0, "/data/f", 0, 1, 4},
        {1, "", 0, 1, 4},
        {1, "/data/f", 0, 0xC0001, 0xC0001},
        {1, "/data/f", 0, 1, 0},
        {1, "/data/f", 0, 5, 4},
        {1, "/data/f", 0, -1, 4},
        {1, "/data/f", -1, 1, 4},
        {1, "/data/f", INT32_MIN, 4, 4},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(-1, static_cast<int32_t>(tm->saveVoskFile(r.fileMax, r.path, r.offset, false,
                                                            r.length, Bytes(r.size, 'w'))))
            << r.fileMax << " " << r.path << " " << r.offset << " " << r.length;
    }
    EXPECT_EQ(root.read("/data/f"), "0123456789");
}

TEST_P(TransmessgeTest, ReadFileInSlicesWithinTheFile) {
    ASSERT_TRUE(root.write("/data/f", "0123456789"));
    // Slices are cut at the end of the file, and a negative offset or length gives nothing. Offset
    // 9 with length INT32_MAX has an end that no int32 can hold, yet must still answer the last
    // byte, so the sum must not be taken in 32 bits.
    const struct {
        int32_t offset;
        int32_t length;
        const char* bytes;
    } cases[] = {{8, 10, "89"}, {0, 4, "0123"}, {10, 1, ""},        {9, INT32_MAX, "9"},
                 {0, 0, ""},    {-1, 4, ""},    {INT32_MIN, 4, ""}, {2, -5, ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(readFile("/data/f", c.offset, c.length), c.bytes) << c.offset << " " << c.length;
    }
    EXPECT_EQ(readFile("/data/none", 0, 4), "");
}

TEST_P(TransmessgeTest, FileSizeDeleteAndMakeDir) {
    ASSERT_TRUE(root.write("/data/f", "0123456789"));
    EXPECT_EQ(10, static_cast<int32_t>(tm->getFileSize("/data/f")));
    EXPECT_EQ(-1, static_cast<int32_t>(tm->getFileSize("/data/none")));
    // Sizes an int32 cannot hold are an error, not a wrapped number.
    for (const auto& [size, answer] : {std::pair<off_t, int32_t>{INT32_MAX, INT32_MAX},
                                       std::pair<off_t, int32_t>{off_t(1) << 31, -1}}) {
        ASSERT_TRUE(root.write("/data/big", ""));
        // Growing an empty file this way leaves a hole, so 2 GiB need no such room on disk. The
        // second size, 2147483648, is one more than INT32_MAX.
        ASSERT_EQ(0, truncate(root.host("/data/big").c_str(), size));
        EXPECT_EQ(answer, static_cast<int32_t>(tm->getFileSize("/data/big")));
    }

    // Deleting what is not there counts as done, while an empty path or a folder with something in
    // it is refused.
    EXPECT_TRUE(tm->deleteFile("/data/none"));
    EXPECT_TRUE(tm->deleteFile("/data/f"));
    EXPECT_FALSE(root.exists("/data/f"));
    EXPECT_FALSE(tm->deleteFile(""));
    ASSERT_TRUE(root.write("/data/full/x", "x"));
    EXPECT_FALSE(tm->deleteFile("/data/full"));

    EXPECT_TRUE(tm->makeDir("/data/d"));
    struct stat st;
    ASSERT_EQ(0, stat(root.host("/data/d").c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // A folder that already exists is a success; a missing parent, below, is not made along the
    // way.
    EXPECT_TRUE(tm->makeDir("/data/d"));
    EXPECT_FALSE(tm->makeDir(""));
    EXPECT_FALSE(tm->makeDir("/data/no/parent"));
}

TEST_P(TransmessgeTest, ListsRegularFilesBelowADirectory) {
    ASSERT_TRUE(root.write("/data/l/x", "1"));
    ASSERT_TRUE(root.write("/data/l/s/y", "2"));
    // The link's target is a host path, so it does lead to a regular file; z is left out for being
    // a link, not for leading nowhere.
    ASSERT_TRUE(root.link("/data/l/s/z", root.host("/data/l/x")));  // links are not listed
    Bytes got;
    auto cb = [&](const hidl_vec<uint8_t>& b) { got.assign(b.begin(), b.end()); };
    ASSERT_TRUE(tm->achieveFileListName("/data/l", cb).isOk());
    // Names are relative to the folder asked for, and its own files come before those of the
    // folder below it.
    EXPECT_EQ(textOf(got), "/x#/s/y#");
    // got still holds the previous listing, so finding it empty shows that the callback ran for a
    // missing folder too.
    ASSERT_TRUE(tm->achieveFileListName("/data/none", cb).isOk());
    EXPECT_EQ(textOf(got), "");
}

TEST_P(TransmessgeTest, AListingOfManyFilesLogsAFewNamesAndASummary) {
    ASSERT_EQ(0, property_set("persist.sys.usage.debug", "true"));
    for (const size_t files : {3, 40}) {
        SCOPED_TRACE(::testing::Message() << files << " files");
        const std::string dir = "/data/many" + std::to_string(files);
        for (size_t i = 0; i < files; ++i) {
            ASSERT_TRUE(root.write(dir + "/f" + std::to_string(i), "x"));
        }
        LogCapture log(false);
        EXPECT_EQ(listed(dir).size(), files);
        size_t named = 0;
        for (const auto& e : log.entries()) {
            // Matches at the start of the message alone. The "/f" keeps out the summary line,
            // which has a number in that place.
            if (e.message.rfind("getFileListVector fileName: /f", 0) == 0) ++named;
        }
        // Of 40 files, [0] to [15] are named and the other 24 are summed up in one line; 3 files
        // are all named, without a summary.
        EXPECT_EQ(named, std::min<size_t>(files, 16));
        EXPECT_EQ(log.contains("getFileListVector fileName: 24 more not logged, [16] to [39]"),
                  files == 40);
    }
}

TEST_P(TransmessgeTest, CallerPathsAreDevicePaths) {
    // However a path climbs, it names a file of the device root.
    EXPECT_EQ(3, save("/data/../../../../escape", 0, false, "abc"));
    EXPECT_EQ(root.read("/escape"), "abc");
    // A relative path starts at the device root, and "rel/.." cancels out although nothing here
    // makes a folder rel.
    EXPECT_EQ(2, save("rel/../rel.txt", 0, false, "rl"));
    EXPECT_EQ(root.read("/rel.txt"), "rl");
    EXPECT_EQ(readFile("../../../escape", 1, 5), "bc");
    EXPECT_EQ(3, static_cast<int32_t>(tm->getFileSize("/../escape")));
    EXPECT_TRUE(tm->makeDir("/../../made"));
    EXPECT_TRUE(root.exists("/made"));
    EXPECT_TRUE(tm->deleteFile("../escape"));
    EXPECT_FALSE(root.exists("/escape"));
}

// A read answers at most what one reply carries, however much the caller asks for and however long
// the file is: a save's worth reads whole, a large sparse file costs no more than that.
TEST_P(TransmessgeTest, AReadAnswersAtMostOneReplysWorth) {
    const std::string saved(0xC0000, 's');
    ASSERT_TRUE(root.write("/data/f", saved));
    // Compared with == so that a failure does not print both texts of 768 KiB.
    EXPECT_TRUE(readFile("/data/f", 0, 0xC0000) == saved);
    ASSERT_TRUE(root.write("/data/big", ""));
    ASSERT_EQ(0, truncate(root.host("/data/big").c_str(), off_t(300) << 20));
    // The peak can only grow, so it is taken after the files are laid and just before the read:
    // the difference below is what the read added.
    const long peak = device::processUsage(getpid()).hwmKb;
    std::string got = readFile("/data/big", 5, INT32_MAX);
    EXPECT_EQ(got.size(), size_t(1) << 20);
    EXPECT_EQ(got.find_first_not_of('\0'), std::string::npos);
    // The file is 300 MiB long, so reading it whole into memory before cutting the answer to 1 MiB
    // would break this bound.
    EXPECT_LT(device::processUsage(getpid()).hwmKb - peak, 64 * 1024);
}

// The service's own folder, where its temporaries and undo note live, is not there for a caller's
// path, named as it is, climbing to it or through a link: nothing in it is read, listed, written,
// made or removed, and no caller makes it first. What lies beside it serves callers as before.
TEST_P(TransmessgeTest, TheServicesOwnFolderIsOutOfCallersReach) {
    const std::string own = kOwnDir;
    // Must come before the first record is saved: while the folder does not exist yet, a caller
    // could otherwise put a folder or a file of their own in its place.
    EXPECT_FALSE(tm->makeDir(own));
    EXPECT_EQ(-1, save(own, 0, false, "taken"));
    EXPECT_FALSE(root.exists(own));
    // The service makes it when it first stores a record.
    EXPECT_TRUE(tm->saveVoskUsageRecords(1008, "a.txt", "x", true));
    ASSERT_TRUE(root.exists(own));
    const std::string kept = "/temp-0123456789abcdef";
    // Laid through the root and not through the service, so that there is something to find if a
    // path gets through.
    ASSERT_TRUE(root.write(own + kept, "own"));
    ASSERT_TRUE(root.link("/data/own", own));
    for (const std::string& dir :
         {own, std::string("/data/own"),
          std::string("/mnt/vendor/../vendor/voskreserve/.transmessage")}) {
        SCOPED_TRACE(dir);
        EXPECT_EQ(readFile(dir + kept, 0, 16), "");
        EXPECT_EQ(-1, static_cast<int32_t>(tm->getFileSize(dir + kept)));
        EXPECT_EQ(-1, save(dir + kept, 0, false, "caller"));
        EXPECT_EQ(-1, save(dir + kept, 0, true, "caller"));
        EXPECT_EQ(-1, save(dir + "/new", 0, false, "caller"));
        EXPECT_FALSE(tm->makeDir(dir + "/made"));
        EXPECT_TRUE(tm->deleteFile(dir + kept));  // nothing there to delete
        EXPECT_TRUE(listed(dir).empty());
    }
    // True as for any path with nothing behind it; the reads that follow show that the folder and
    // its file are still there.
    EXPECT_TRUE(tm->deleteFile(own));
    EXPECT_EQ(root.read(own + kept), "own");
    EXPECT_FALSE(root.exists(own + "/new"));
    EXPECT_FALSE(root.exists(own + "/made"));
    ASSERT_TRUE(root.write("/mnt/vendor/voskreserve/beside", "b"));
    // The own folder lies below this one and holds a file, yet the listing leaves it out without
    // failing.
    EXPECT_EQ(listed("/mnt/vendor/voskreserve"),
              (std::vector<std::string>{"/beside", "/media/log/usage/a.txt"}));
    EXPECT_EQ(1, save("/mnt/vendor/voskreserve/beside", 0, true, "!"));
    EXPECT_EQ(readFile("/mnt/vendor/voskreserve/beside", 0, 8), "b!");
}

INSTANTIATE_TEST_SUITE_P(Sides, TransmessgeTest, ::testing::Bool(), service_testing::sideName);

// A write that fails half way: the file-size limit cuts it short, as a full device would.
class TransmessgeFailingWrites : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(root.mkdirs(kUsage));
        ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
        // By default this signal would end the test process at the first write past the limit.
        // Ignored, it lets the write come back short or with an error, which the service must
        // handle.
        previous = signal(SIGXFSZ, SIG_IGN);
    }
    // Tests also call this themselves to lift the limit before they check the files, so it runs
    // twice; it puts back saved values, and a second run changes nothing.
    void TearDown() override {
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, previous);
    }
    void limitFileSize(rlim_t bytes) {
        rlimit limit = saved;
        // Lowers the soft limit and keeps the hard one, since an ordinary process could not raise
        // that again in TearDown().
        limit.rlim_cur = bytes;
        ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limit));
    }

    device::TestRoot root;
    // An object in the test's own process, because the limit and the ignored signal hold for that
    // process.
    sp<Transmessge> tm = new Transmessge();
    rlimit saved{};
    sighandler_t previous = SIG_DFL;
};

TEST_F(TransmessgeFailingWrites, ReplacingAFileKeepsTheOldContentWhenTheWriteFails) {
    std::string record = std::string(kUsage) + "a.txt";
    ASSERT_TRUE(root.write(record, "old record\n"));
    ASSERT_TRUE(root.write("/data/f", "old file"));
    // Both old contents fit in 16 bytes and the new 64 do not, so the replacement must fail part
    // way.
    limitFileSize(16);
    EXPECT_FALSE(tm->saveVoskUsageRecords(1008, "a.txt", std::string(64, 'n'), false));
    EXPECT_EQ(-1,
              static_cast<int32_t>(tm->saveVoskFile(1, "/data/f", 0, false, 64, Bytes(64, 'n'))));
    TearDown();
    EXPECT_EQ(root.read(record), "old record\n");
    EXPECT_EQ(root.read("/data/f"), "old file");
    // No half-written new file is left beside them.
    Bytes names;
    tm->achieveFileListName("/mnt/vendor/voskreserve/media/log/usage",
                            [&](const hidl_vec<uint8_t>& b) { names.assign(b.begin(), b.end()); });
    EXPECT_EQ(textOf(names), "/a.txt#");
}

TEST_F(TransmessgeFailingWrites, AnAppendThatCannotBeStoredWholeStoresNothing) {
    std::string record = std::string(kUsage) + "a.txt";
    ASSERT_TRUE(root.write(record, "012345678\n"));
    ASSERT_TRUE(root.write("/data/f", "0123456789"));
    // The record's file has 10 bytes: "ab" would take it to 12, its newline to 13. The caller's
    // file also has 10, so two bytes of "abc" fit.
    limitFileSize(12);
    // The record would fit, its newline not: nothing half a line long stays behind.
    EXPECT_FALSE(tm->saveVoskUsageRecords(1008, "a.txt", "ab", true));
    // A caller's file takes what fits, and the answer says how much that was.
    EXPECT_EQ(2, static_cast<int32_t>(tm->saveVoskFile(1, "/data/f", 0, true, 3, bytesOf("abc"))));
    // The file now stands at the limit. When not one byte can be stored the answer is -1, not 0.
    EXPECT_EQ(-1, static_cast<int32_t>(tm->saveVoskFile(1, "/data/f", 0, true, 1, bytesOf("d"))));
    TearDown();
    EXPECT_EQ(root.read(record), "012345678\n");
    EXPECT_EQ(root.read("/data/f"), "0123456789ab");
}

}  // namespace
