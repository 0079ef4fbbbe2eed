// The undo note on its own: it cuts back the very file it names, told from a file made later that
// took the same inode number by the file's birth time, or where the file system keeps no stamp
// of a file (a ramfs), by its folder's change time.

#include <device/path.h>
#include <device/test_root.h>
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>

#include "FileSystems.h"
#include "TransmessgeNotes.h"

namespace {

using namespace ::vendor::nuvex::hardware::transmessage::V1_0::implementation;
using transmessage_testing::Ramfs;

const std::string kUsage = "/mnt/vendor/voskreserve/media/log/usage/";

// The records on the device root's own file system, or on a ramfs.
class UndoNote : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(root.mkdirs(kUsage));
        if (GetParam()) {
            ramfs = std::make_unique<Ramfs>(root.host(kUsage));
            if (!ramfs->mounted) {
                GTEST_SKIP() << "a ramfs cannot be mounted here (" << strerror(ramfs->error)
                             << "): mounting takes root";
            }
        }
    }

    device::TestRoot root;
    std::unique_ptr<Ramfs> ramfs;
};

// An append of 11 bytes to a record of 5 is noted, then found at the next start: the record grown
// by part of it is cut back; a file made in the record's place after it was removed, and noted
// as if it had been given the record's inode number, stays as it is, although it holds no more
// than the append would have added.
TEST_P(UndoNote, CutsBackOnlyTheFileItNames) {
    const std::string file = kUsage + "a.txt";
    const struct {
        const char* what;
        bool madeAgain;
        std::string found;
        std::string after;
    } cases[] = {
        {"the record, half the append stored", false, "ABCD\n01234", "ABCD\n"},
        {"a file made again in its place", true, "a new file!\n", "a new file!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(root.write(file, "ABCD\n"));
        device::Entry e;
        ASSERT_TRUE(device::deviceEntry(file, &e));
        Note note = noteOf(Note::Kind::kAppend, file, e.dir.get());
        note.file = fileIdAt(e.dir.get(), e.name);
        note.size = 5;
        note.length = 11;
        if (c.madeAgain) {
            ASSERT_TRUE(root.remove(file));
            ASSERT_TRUE(root.write(file, c.found));
            note.file.ino = fileIdAt(e.dir.get(), e.name).ino;
        } else {
            ASSERT_TRUE(root.write(file, c.found));
        }
        ASSERT_TRUE(writeNote(note));
        undoPending();
        EXPECT_EQ(root.read(file), c.after);
        EXPECT_FALSE(root.exists(std::string(kOwnDir) + "/note"));
    }
}

INSTANTIATE_TEST_SUITE_P(, UndoNote, ::testing::Bool(), [](const auto& info) {
    return info.param ? "OnRamfs" : "OnTheDeviceRoot";
});

}  // namespace
