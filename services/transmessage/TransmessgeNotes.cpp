#define LOG_TAG "TransmessgeService"

#include "TransmessgeNotes.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <log/log.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <sstream>

namespace vendor::nuvex::hardware::transmessage::V1_0::implementation {

namespace {

using device::Fd;

constexpr const char* kOwnParent = "/mnt/vendor/voskreserve";
constexpr const char* kNote = "note";
constexpr const char* kNoteNew = "note.new";
constexpr const char* kNoteHead = "transmessage-undo-note-1";
constexpr const char* kTemporary = "temp";
// A note names one file and what it does to it: far less than this.
constexpr size_t kMaxNoteSize = 64 << 10;

Fd openRootPart(const char* path, int flags) {
    Fd root(device::openRoot());
    return Fd(root.ok() ? device::openBeneath(root.get(), path, flags, 0, device::Links::kRefused)
                        : -1);
}

std::string hostPathOf(int fd) {
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string path(4096, '\0');
    ssize_t n = readlink(link.c_str(), path.data(), path.size());
    path.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return path;
}

// Where the own folder is, or would be made, as the kernel names it; empty when its parent is
// not there (nothing can be in it then).
std::string ownHostPath() {
    Fd parent(openRootPart(kOwnParent, O_PATH | O_DIRECTORY));
    if (!parent.ok()) return std::string();
    std::string path = hostPathOf(parent.get());
    const char* name = strrchr(kOwnDir, '/') + 1;
    return path.empty() ? path : path + "/" + name;
}

bool within(const std::string& path, const std::string& own) {
    return !own.empty() && !path.empty() &&
           (path == own || (path.size() > own.size() && path.compare(0, own.size(), own) == 0 &&
                            path[own.size()] == '/'));
}

std::string hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out = "x";
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

bool unhex(const std::string& text, std::string* out) {
    if (text.empty() || text[0] != 'x' || text.size() % 2 == 0) return false;
    auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    out->clear();
    for (size_t i = 1; i < text.size(); i += 2) {
        int high = digit(text[i]), low = digit(text[i + 1]);
        if (high < 0 || low < 0) return false;
        out->push_back(static_cast<char>(high << 4 | low));
    }
    return true;
}

const char* kindName(Note::Kind kind) {
    switch (kind) {
        case Note::Kind::kAppend:
            return "append";
        case Note::Kind::kRotate:
            return "rotate";
        case Note::Kind::kTemporary:
            return "temporary";
    }
    return "?";
}

std::string encode(const Note& n) {
    std::ostringstream out;
    out << kNoteHead << ' ' << kindName(n.kind) << ' ' << hex(n.path) << ' '
        << static_cast<unsigned long long>(n.folderDev) << ' '
        << static_cast<unsigned long long>(n.folderIno) << ' '
        << static_cast<unsigned long long>(n.file) << ' ' << static_cast<long long>(n.size) << ' '
        << static_cast<long long>(n.length) << ' ' << static_cast<unsigned long long>(n.older)
        << ' ' << hex(n.aside) << ' ' << (n.asideOwn ? 1 : 0) << " end\n";
    return out.str();
}

bool decode(const std::string& text, Note* n) {
    std::istringstream in(text);
    std::string head, kind, path, aside, end;
    unsigned long long dev = 0, ino = 0, file = 0, older = 0;
    long long size = 0, length = 0;
    int own = 0;
    if (!(in >> head >> kind >> path >> dev >> ino >> file >> size >> length >> older >> aside >>
          own >> end) ||
        head != kNoteHead || end != "end" || !unhex(path, &n->path) || !unhex(aside, &n->aside)) {
        return false;
    }
    if (kind == "append") {
        n->kind = Note::Kind::kAppend;
    } else if (kind == "rotate") {
        n->kind = Note::Kind::kRotate;
    } else if (kind == "temporary") {
        n->kind = Note::Kind::kTemporary;
    } else {
        return false;
    }
    n->folderDev = static_cast<dev_t>(dev);
    n->folderIno = static_cast<ino_t>(ino);
    n->file = static_cast<ino_t>(file);
    n->size = static_cast<off_t>(size);
    n->length = static_cast<off_t>(length);
    n->older = static_cast<ino_t>(older);
    n->asideOwn = own != 0;
    return true;
}

// The identity of the entry name of dir (never followed), or 0 when there is none.
ino_t identityOf(int dir, const std::string& name, mode_t* mode = nullptr) {
    struct stat st;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    if (mode != nullptr) *mode = st.st_mode;
    return st.st_ino;
}

bool undoAppend(const Note& n, const device::Entry& e) {
    Fd fd(openat(e.dir.get(), e.name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!fd.ok() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_ino != n.file) {
        return true;  // not the file the note names: nothing of it to undo
    }
    if (st.st_size <= n.size) return true;
    if (st.st_size > n.size + n.length) {
        // More than the append would have added: someone wrote after it, and that stays.
        ALOGE("%s holds more than its noted append, left as it is", n.path.c_str());
        return true;
    }
    ALOGE("%s: an append not stored whole is undone, back to %lld bytes", n.path.c_str(),
          static_cast<long long>(n.size));
    return ftruncate(fd.get(), n.size) == 0 && fsync(fd.get()) == 0;
}

bool undoRotation(const Note& n, const device::Entry& e) {
    Fd own;
    int asideDir = e.dir.get();
    if (n.asideOwn) {
        own = openOwnFolder(false);
        if (!own.ok()) return false;
        asideDir = own.get();
    }
    const std::string preName = "pre_" + e.name;
    bool asideThere = n.older != 0 && !n.aside.empty() && identityOf(asideDir, n.aside) == n.older;
    bool rotated = identityOf(e.dir.get(), preName) == n.file && n.file != 0;
    // The older generation gone from aside means the rotation was stored whole.
    if (rotated && (asideThere || n.older == 0)) {
        ALOGE("%s: a rotation not stored whole is undone", n.path.c_str());
        if (renameat(e.dir.get(), preName.c_str(), e.dir.get(), e.name.c_str()) != 0) {
            ALOGE("rename back fail, err:%s", strerror(errno));
            return false;
        }
    }
    if (asideThere && renameat(asideDir, n.aside.c_str(), e.dir.get(), preName.c_str()) != 0) {
        ALOGE("rename back fail, err:%s", strerror(errno));
        return false;
    }
    return syncFolder(e.dir.get());
}

bool undoTemporary(const Note& n, const device::Entry& e) {
    mode_t mode = 0;
    ino_t ino = identityOf(e.dir.get(), n.aside, &mode);
    if (ino == 0 || !S_ISREG(mode) || (n.file != 0 && ino != n.file)) return true;
    return unlinkat(e.dir.get(), n.aside.c_str(), 0) == 0 && syncFolder(e.dir.get());
}

enum class Pending { kNone, kNote, kUnreadable };

Pending readNote(int own, Note* note) {
    Fd fd(openat(own, kNote, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok()) return errno == ENOENT ? Pending::kNone : Pending::kUnreadable;
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Pending::kUnreadable;
    return decode(device::readAtMost(fd.get(), kMaxNoteSize), note) ? Pending::kNote
                                                                    : Pending::kUnreadable;
}

// Removes what a process killed half way left in the own folder: temporaries and a note that
// never got its name. A note's aside stays until its note says where it goes.
void removeTemporaries(int own) {
    Fd fd(openat(own, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* d = fd.ok() ? fdopendir(fd.get()) : nullptr;
    if (d == nullptr) return;
    fd.release();
    const size_t prefix = strlen(kTemporary);
    while (dirent* entry = readdir(d)) {
        std::string name = entry->d_name;
        mode_t mode = 0;
        bool temporary =
            name == kNoteNew || (name.compare(0, prefix, kTemporary) == 0 && name[prefix] == '-');
        if (temporary && identityOf(dirfd(d), name, &mode) != 0 && S_ISREG(mode)) {
            unlinkat(dirfd(d), name.c_str(), 0);
        }
    }
    closedir(d);
}

}  // namespace

ssize_t writeSome(int fd, const void* data, size_t size) {
    const char* at = static_cast<const char*>(data);
    size_t stored = 0;
    while (stored < size) {
        ssize_t n = write(fd, at + stored, size - stored);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return stored > 0 ? static_cast<ssize_t>(stored) : -1;
        stored += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(stored);
}

bool writeAll(int fd, const void* data, size_t size) {
    return size == 0 || writeSome(fd, data, size) == static_cast<ssize_t>(size);
}

bool syncFolder(int dir) {
    Fd d(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return d.ok() && fsync(d.get()) == 0;
}

Fd openOwnFolder(bool make) {
    Fd own(openRootPart(kOwnDir, O_RDONLY | O_DIRECTORY));
    if (own.ok() || !make || errno != ENOENT) return own;
    Fd root(device::openRoot());
    if (!root.ok()) return own;
    // Each folder on the way made beneath the root, never through a link.
    const std::string path = kOwnDir;
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        std::string prefix = path.substr(0, end);
        device::Entry e;
        if (!device::entryBeneath(root.get(), prefix, &e, device::Links::kRefused)) return own;
        mode_t mode = end == std::string::npos ? 0700 : 0755;
        if (mkdirat(e.dir.get(), e.name.c_str(), mode) != 0 && errno != EEXIST) return own;
        if (end == std::string::npos) break;
    }
    return openRootPart(kOwnDir, O_RDONLY | O_DIRECTORY);
}

bool reachesOwnFolder(int fd) { return within(hostPathOf(fd), ownHostPath()); }

bool reachesOwnFolder(int dir, const std::string& name) {
    std::string path = hostPathOf(dir);
    if (name != "." && !path.empty()) path += "/" + name;
    return within(path, ownHostPath());
}

std::string temporaryName(const char* kind) {
    static std::atomic<uint64_t> counter{0};
    uint64_t random = 0;
    if (getrandom(&random, sizeof(random), GRND_NONBLOCK) != sizeof(random)) {
        random = (static_cast<uint64_t>(getpid()) << 32) ^ counter++;
    }
    char name[48];
    snprintf(name, sizeof(name), "%s-%016llx", kind, static_cast<unsigned long long>(random));
    return name;
}

bool writeNote(const Note& note) {
    if (!undoPending(false)) return false;
    Fd own(openOwnFolder(true));
    if (!own.ok()) {
        ALOGE("open %s failed! err:%s", kOwnDir, strerror(errno));
        return false;
    }
    const std::string text = encode(note);
    Fd fd(openat(own.get(), kNoteNew, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    bool stored = fd.ok() && writeAll(fd.get(), text.data(), text.size()) && fsync(fd.get()) == 0;
    fd.reset();
    stored =
        stored && renameat(own.get(), kNoteNew, own.get(), kNote) == 0 && fsync(own.get()) == 0;
    if (!stored) {
        ALOGE("%s: the undo note is not stored, err:%s", kOwnDir, strerror(errno));
        unlinkat(own.get(), kNoteNew, 0);
    }
    return stored;
}

bool clearNote() {
    Fd own(openOwnFolder(false));
    if (!own.ok()) return errno == ENOENT;
    if (unlinkat(own.get(), kNote, 0) != 0 && errno != ENOENT) return false;
    return fsync(own.get()) == 0;
}

bool undoNote(const Note& note) {
    device::Entry e;
    struct stat folder;
    bool found = device::deviceEntry(note.path, &e) && fstat(e.dir.get(), &folder) == 0 &&
                 folder.st_dev == note.folderDev && folder.st_ino == note.folderIno;
    bool undone = true;
    if (!found) {
        ALOGE("%s is no longer where its undo note says: left as it is", note.path.c_str());
    } else if (note.kind == Note::Kind::kAppend) {
        undone = undoAppend(note, e);
    } else if (note.kind == Note::Kind::kRotate) {
        undone = undoRotation(note, e);
    } else {
        undone = undoTemporary(note, e);
    }
    return undone && clearNote();
}

bool undoPending(bool starting) {
    Fd own(openOwnFolder(false));
    if (!own.ok()) return true;
    Note note;
    bool clear = true;
    switch (readNote(own.get(), &note)) {
        case Pending::kNone:
            break;
        case Pending::kNote:
            clear = undoNote(note);
            break;
        case Pending::kUnreadable:
            ALOGE("%s/%s cannot be read: removed, nothing undone", kOwnDir, kNote);
            clear = clearNote();
            break;
    }
    if (starting) removeTemporaries(own.get());
    return clear;
}

}  // namespace vendor::nuvex::hardware::transmessage::V1_0::implementation
