#pragma once
// Test control: a fresh device root in a temporary directory, made current through NUVEX_ROOT
// for the object's lifetime and removed afterwards.

#include <sys/resource.h>

#include <csignal>
#include <string>
#include <string_view>

namespace device {

class TestRoot {
public:
    // withTree copies the simulated device tree into the new root.
    explicit TestRoot(bool withTree = false);
    ~TestRoot();
    TestRoot(const TestRoot&) = delete;
    TestRoot& operator=(const TestRoot&) = delete;

    const std::string& dir() const { return dir_; }
    // Host path of a device path inside this root.
    std::string host(std::string_view devicePath) const;

    // Writes a file (making its parent directories); returns false on failure.
    bool write(std::string_view devicePath, std::string_view content) const;
    // Whole content of a file, or "<missing>" when it cannot be read.
    std::string read(std::string_view devicePath) const;
    bool exists(std::string_view devicePath) const;
    bool mkdirs(std::string_view devicePath) const;
    // Makes devicePath a symbolic link holding hostTarget as it is. The device resolves it
    // beneath its root: a host path there names a path of the device, never the host's file.
    bool link(std::string_view devicePath, const std::string& hostTarget) const;
    bool remove(std::string_view devicePath) const;

    // The directory of the simulated device tree in the source checkout.
    static std::string treeDir();
    // Copies the tree into dest (a host directory); false on failure.
    static bool copyTree(const std::string& dest);

private:
    std::string dir_;
    std::string previous_;
    bool hadPrevious_ = false;
};

// Test control: while it lives, no write of this process makes a regular file longer than limit
// bytes: such a write fails (EFBIG) or stops short, as on a full device or at a node that refuses
// what is written to it. Process-wide.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit = 0);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
};

}  // namespace device
