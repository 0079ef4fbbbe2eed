#pragma once
// Test control: a device root made current for an object's lifetime (a fresh one in a temporary
// directory, removed afterwards, or a given one), and the environment of the programs a test
// starts on it.

#include <device/path.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace device {

// Makes dir the device root ("" for none) while it lives, and the root before it current again
// when it goes.
class ScopedRoot {
public:
    explicit ScopedRoot(std::string dir);
    ~ScopedRoot();
    ScopedRoot(const ScopedRoot&) = delete;
    ScopedRoot& operator=(const ScopedRoot&) = delete;

private:
    std::string previous_;
};

// The environment of a program a test starts: this process's, with NUVEX_ROOT naming the current
// device root (left out when there is none) and the variables set here in place of this
// process's.
class Environment {
public:
    Environment();

    Environment& set(std::string_view name, std::string_view value);
    // Adds value to name's list of items separated by ':' (sanitizer options, library paths).
    Environment& append(std::string_view name, std::string_view value);
    // name's value; empty when it has none.
    std::string get(std::string_view name) const;

    // The "name=value" entries and a null, as execve and posix_spawn take them; valid until the
    // object changes.
    char* const* entries();

private:
    std::vector<std::string> entries_;
    std::vector<char*> pointers_;
};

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
    std::optional<ScopedRoot> current_;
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

// A folder of the host, outside the device root, holding one file (by default "secret", holding
// "host"): what a link placed in the root must never lead a path to. Removed with the object.
struct HostFolder {
    explicit HostFolder(std::string fileName = "secret", std::string fileContent = "host");
    ~HostFolder();
    HostFolder(const HostFolder&) = delete;
    HostFolder& operator=(const HostFolder&) = delete;

    std::string file() const { return dir + "/" + name; }

    // The folder's entries, and the file's content and mode, as they were made.
    bool untouched() const;
    // Link targets that try to lead here: the folder's host path, and a climb to it from
    // anywhere in the root.
    std::vector<std::string> targets() const;
    // Places a link to each target in root ("/data/out0", "/data/out1", ...); answers their
    // device paths, or nothing when one cannot be made.
    std::vector<std::string> linkFrom(const TestRoot& root) const;

    static mode_t modeOf(const std::string& path);

    std::string name;
    std::string content;
    std::string dir;
    mode_t mode = 0;
};

// Runs call on a thread of its own and answers whether it returned within a bound far above what
// any call takes. A call still waiting then is freed through the FIFOs named (host paths), so
// the test goes on to report it.
bool returnsPromptly(const std::function<void()>& call, const std::vector<std::string>& fifos);

}  // namespace device
