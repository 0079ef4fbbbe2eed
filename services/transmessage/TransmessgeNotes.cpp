#define LOG_TAG "TransmessgeService"

#include "TransmessgeNotes.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <log/log.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <vector>

namespace vendor::nuvex::hardware::transmessage::V1_0::implementation {

namespace {

using device::Fd;

constexpr const char* kOwnParent = "/mnt/vendor/voskreserve";
constexpr const char* kNote = "note";
constexpr const char* kNoteNew = "note.new";
constexpr const char* kNoteHead = "transmessage-undo-note-2";
constexpr const char* kTemporary = "temp";
constexpr const char* kSetAside = "setaside";
// Notes held besides the change in flight: each needs an undo that failed, so a few at most.
constexpr size_t kMaxHeld = 16;
// Each note names one path and what it does to it: the file of all of them stays far below this.
constexpr size_t kMaxNotesSize = 256 << 10;

// The notes the note file holds besides the change in flight: their undo or their clearing failed,
// so the files they name do not change until they are undone.
std::vector<Note> gHeld;

const char* ownName() { return strrchr(kOwnDir, '/') + 1; }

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
    return path.empty() ? path : path + "/" + ownName();
}

bool within(const std::string& path, const std::string& own) {
    return !own.empty() && !path.empty() &&
           (path == own || (path.size() > own.size() && path.compare(0, own.size(), own) == 0 &&
                            path[own.size()] == '/'));
}

// A folder of this process's user that no one else may change.
bool isOwnFolder(const struct stat& st) {
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Moves what stands at name in the folder dir to a fresh name of the service's own in the folder
// to; answers that name, empty when it could not be moved.
std::string moveAside(int dir, const char* name, int to) {
    std::string aside = temporaryName(kSetAside);
    if (renameat(dir, name, to, aside.c_str()) != 0) return std::string();
    syncFolder(to);
    return aside;
}

// Moves whatever stands at name in the own folder and is no regular file (a folder, a link, a
// FIFO put there) aside, so that it holds nothing up.
bool clearWay(int own, const char* name) {
    struct stat st;
    if (fstatat(own, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISREG(st.st_mode)) return true;
    std::string aside = moveAside(own, name, own);
    if (aside.empty()) {
        ALOGE("%s/%s is no regular file and cannot be moved aside, err:%s", kOwnDir, name,
              strerror(errno));
        return false;
    }
    ALOGE("%s/%s is no regular file: moved aside to %s/%s", kOwnDir, name, kOwnDir, aside.c_str());
    return true;
}

// Puts what stands at the own folder's name, and is no folder of the service, out of the way,
// into a fresh own folder made in its place; answers that folder.
Fd replaceOwnFolder(int parent) {
    const std::string moved = temporaryName(ownName());
    if (renameat(parent, ownName(), parent, moved.c_str()) != 0) {
        ALOGE("%s is no folder of this service and cannot be moved aside, err:%s", kOwnDir,
              strerror(errno));
        return Fd();
    }
    Fd own;
    if (mkdirat(parent, ownName(), 0700) == 0) {
        own.reset(openat(parent, ownName(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    std::string aside = own.ok() ? moveAside(parent, moved.c_str(), own.get()) : "";
    syncFolder(parent);
    if (aside.empty()) {
        ALOGE("%s is no folder of this service: moved aside to %s/%s", kOwnDir, kOwnParent,
              moved.c_str());
    } else {
        ALOGE("%s is no folder of this service: moved aside to %s/%s", kOwnDir, kOwnDir,
              aside.c_str());
    }
    return own;
}

// Makes the folders on the way to the own folder's parent, each beneath the root and never
// through a link.
bool makeParent() {
    Fd root(device::openRoot());
    if (!root.ok()) return false;
    const std::string path = kOwnParent;
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        device::Entry e;
        if (!device::entryBeneath(root.get(), path.substr(0, end), &e, device::Links::kRefused) ||
            (mkdirat(e.dir.get(), e.name.c_str(), 0755) != 0 && errno != EEXIST)) {
            return false;
        }
        if (end == std::string::npos) return true;
    }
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

std::ostream& operator<<(std::ostream& out, const FileId& id) {
    return out << static_cast<unsigned long long>(id.ino) << ' ' << static_cast<int>(id.stamp)
               << ' ' << id.sec << ' ' << id.nsec;
}

std::istream& operator>>(std::istream& in, FileId& id) {
    unsigned long long ino = 0;
    int stamp = 0;
    if (in >> ino >> stamp >> id.sec >> id.nsec) {
        id.ino = static_cast<ino_t>(ino);
        id.stamp = static_cast<FileId::Stamp>(stamp);
        if (stamp < 0 || stamp > static_cast<int>(FileId::Stamp::kGeneration)) {
            in.setstate(std::ios::failbit);
        }
    }
    return in;
}

// One note a line.
std::string encode(const Note& n) {
    std::ostringstream out;
    out << kNoteHead << ' ' << kindName(n.kind) << ' ' << hex(n.path) << ' '
        << static_cast<unsigned long long>(n.folderDev) << ' '
        << static_cast<unsigned long long>(n.folderIno) << ' ' << n.folderChangeSec << ' '
        << n.folderChangeNsec << ' ' << n.file << ' ' << static_cast<long long>(n.size) << ' '
        << static_cast<long long>(n.length) << ' ' << n.older << ' ' << hex(n.aside) << ' '
        << (n.asideOwn ? 1 : 0) << " end\n";
    return out.str();
}

bool decode(const std::string& line, Note* n) {
    std::istringstream in(line);
    std::string head, kind, path, aside, end, rest;
    unsigned long long dev = 0, ino = 0;
    long long size = 0, length = 0;
    int own = 0;
    if (!(in >> head >> kind >> path >> dev >> ino >> n->folderChangeSec >> n->folderChangeNsec >>
          n->file >> size >> length >> n->older >> aside >> own >> end) ||
        (in >> rest) || head != kNoteHead || end != "end" || !unhex(path, &n->path) ||
        !unhex(aside, &n->aside)) {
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
    n->size = static_cast<off_t>(size);
    n->length = static_cast<off_t>(length);
    n->asideOwn = own != 0;
    return true;
}

// The generation of the open file fd, where its file system keeps one.
void stampGeneration(int fd, FileId* id) {
    int generation = 0;
    if (ioctl(fd, FS_IOC_GETVERSION, &generation) == 0) {
        id->stamp = FileId::Stamp::kGeneration;
        id->sec = static_cast<uint32_t>(generation);
    }
}

// The identity statx gives: the number and the birth time, where the file system keeps one.
FileId fromStatx(const struct statx& x) {
    FileId id;
    id.ino = static_cast<ino_t>(x.stx_ino);
    if (x.stx_mask & STATX_BTIME) {
        id.stamp = FileId::Stamp::kBirth;
        id.sec = x.stx_btime.tv_sec;
        id.nsec = x.stx_btime.tv_nsec;
    }
    return id;
}

constexpr unsigned kIdentityMask = STATX_TYPE | STATX_INO | STATX_BTIME;

// Whether the note's folder has seen no name made, removed or moved since the note.
bool folderUnchanged(const Note& n, int dir) {
    struct stat st;
    return fstat(dir, &st) == 0 && st.st_ctim.tv_sec == n.folderChangeSec &&
           static_cast<uint32_t>(st.st_ctim.tv_nsec) == n.folderChangeNsec;
}

// Whether e names the file n names: the noted one, and so noted that it cannot be another.
bool isNotedFile(const Note& n, const device::Entry& e, mode_t* mode) {
    FileId now = fileIdAt(e.dir.get(), e.name, mode);
    if (now.ino == 0) return false;
    if (!(now == n.file) ||
        (n.file.stamp == FileId::Stamp::kNone && !folderUnchanged(n, e.dir.get()))) {
        ALOGE("%s is not the file its undo note names: left as it is", n.path.c_str());
        return false;
    }
    return true;
}

bool undoAppend(const Note& n, const device::Entry& e) {
    mode_t mode = 0;
    if (!isNotedFile(n, e, &mode) || !S_ISREG(mode)) return true;  // nothing of it to undo
    Fd fd(openat(e.dir.get(), e.name.c_str(),
                 O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (!fd.ok() || fstat(fd.get(), &st) != 0) {
        ALOGE("%s: its half-stored append cannot be undone, err:%s", n.path.c_str(),
              strerror(errno));
        return false;
    }
    if (st.st_ino != n.file.ino || st.st_size <= n.size) return true;
    if (st.st_size > n.size + n.length) {
        // More than the append would have added: someone wrote after it, and that stays.
        ALOGE("%s holds more than its noted append, left as it is", n.path.c_str());
        return true;
    }
    ALOGE("%s: an append not stored whole is undone, back to %lld bytes", n.path.c_str(),
          static_cast<long long>(n.size));
    if (ftruncate(fd.get(), n.size) != 0 || fsync(fd.get()) != 0) {
        ALOGE("ftruncate failed! err:%s", strerror(errno));
        return false;
    }
    return true;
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
    bool asideThere =
        n.older.ino != 0 && !n.aside.empty() && fileIdAt(asideDir, n.aside) == n.older;
    bool rotated = n.file.ino != 0 && fileIdAt(e.dir.get(), preName) == n.file;
    // The older generation gone from aside means the rotation was stored whole.
    if (rotated && (asideThere || n.older.ino == 0)) {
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
    FileId id = fileIdAt(e.dir.get(), n.aside, &mode);
    if (id.ino == 0 || !S_ISREG(mode) || (n.file.ino != 0 && !(id == n.file))) return true;
    return unlinkat(e.dir.get(), n.aside.c_str(), 0) == 0 && syncFolder(e.dir.get());
}

// Undoes the noted change where it is still to undo; false when that failed.
bool undo(const Note& n) {
    device::Entry e;
    struct stat folder;
    if (!device::deviceEntry(n.path, &e) || fstat(e.dir.get(), &folder) != 0 ||
        folder.st_dev != n.folderDev || folder.st_ino != n.folderIno) {
        ALOGE("%s is no longer where its undo note says: left as it is", n.path.c_str());
        return true;
    }
    switch (n.kind) {
        case Note::Kind::kAppend:
            return undoAppend(n, e);
        case Note::Kind::kRotate:
            return undoRotation(n, e);
        case Note::Kind::kTemporary:
            return undoTemporary(n, e);
    }
    return false;
}

// Writes text as the note file's whole content, atomically. *placed tells whether the file may
// hold it, stored durably or not.
bool writeNoteFile(int own, const std::string& text, bool* placed) {
    Fd fd(clearWay(own, kNoteNew)
              ? openat(own, kNoteNew, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600)
              : -1);
    bool written = fd.ok() && writeAll(fd.get(), text.data(), text.size()) && fsync(fd.get()) == 0;
    fd.reset();
    *placed = written && clearWay(own, kNote) && renameat(own, kNoteNew, own, kNote) == 0;
    if (*placed) return fsync(own) == 0;
    int saved = errno;
    unlinkat(own, kNoteNew, 0);
    errno = saved;
    return false;
}

// Makes the notes the note file's whole content, or removes it when there are none. *placed
// tells whether the file may hold them, stored durably or not.
bool store(const std::vector<Note>& notes, bool* placed = nullptr) {
    bool written = false;
    if (placed == nullptr) placed = &written;
    *placed = false;
    Fd own(openOwnFolder(true));
    if (!own.ok()) {
        ALOGE("%s cannot be used, err:%s: saves that need an undo note fail", kOwnDir,
              strerror(errno));
        return false;
    }
    std::string text;
    for (const Note& n : notes) text += encode(n);
    if (text.size() > kMaxNotesSize) {
        ALOGE("%s: an undo note of %zu bytes is too long", kOwnDir, text.size());
        return false;
    }
    bool stored = notes.empty() ? clearWay(own.get(), kNote) &&
                                      (unlinkat(own.get(), kNote, 0) == 0 || errno == ENOENT) &&
                                      fsync(own.get()) == 0
                                : writeNoteFile(own.get(), text, placed);
    if (!stored) ALOGE("%s: the undo note is not stored, err:%s", kOwnDir, strerror(errno));
    return stored;
}

// Undoes the held notes where that can now be done, and drops those from the note file.
void settle() {
    if (gHeld.empty()) return;
    std::vector<Note> still;
    for (const Note& n : gHeld) {
        if (!undo(n)) still.push_back(n);
    }
    if (still.size() != gHeld.size() && store(still)) gHeld = std::move(still);
}

// Whether the note n names the entry e, or the file fd (-1: none) or e is.
bool names(const Note& n, const device::Entry& e, int fd) {
    const std::string base = n.path.substr(n.path.rfind('/') + 1);
    struct stat dir;
    if (fstat(e.dir.get(), &dir) != 0) return true;  // cannot tell: taken for it
    if (dir.st_dev == n.folderDev && dir.st_ino == n.folderIno &&
        (e.name == base || (n.kind == Note::Kind::kRotate && e.name == "pre_" + base))) {
        return true;
    }
    // The same file under another name, or reached through a link.
    struct stat st;
    auto noted = [&](const struct stat& s) {
        return s.st_dev == n.folderDev && ((n.file.ino != 0 && s.st_ino == n.file.ino) ||
                                           (n.older.ino != 0 && s.st_ino == n.older.ino));
    };
    return (fstatat(e.dir.get(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && noted(st)) ||
           (fd >= 0 && fstat(fd, &st) == 0 && noted(st));
}

enum class Pending { kNone, kNotes, kUnreadable };

Pending readNotes(int own, std::vector<Note>* notes) {
    Fd fd(openat(own, kNote, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok()) return errno == ENOENT ? Pending::kNone : Pending::kUnreadable;
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Pending::kUnreadable;
    bool more = false;
    std::istringstream in(device::readAtMost(fd.get(), kMaxNotesSize, &more));
    if (more) return Pending::kUnreadable;
    for (std::string line; std::getline(in, line);) {
        Note n;
        if (!decode(line, &n)) return Pending::kUnreadable;
        notes->push_back(std::move(n));
    }
    return notes->empty() ? Pending::kUnreadable : Pending::kNotes;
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
        struct stat st;
        bool temporary =
            name == kNoteNew || (name.compare(0, prefix, kTemporary) == 0 && name[prefix] == '-');
        if (temporary && fstatat(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode)) {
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
    Fd parent(openRootPart(kOwnParent, O_RDONLY | O_DIRECTORY));
    if (!parent.ok() && make && errno == ENOENT && makeParent()) {
        parent = openRootPart(kOwnParent, O_RDONLY | O_DIRECTORY);
    }
    if (!parent.ok()) return parent;
    struct stat st;
    if (fstatat(parent.get(), ownName(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT || !make) return Fd();
        if (mkdirat(parent.get(), ownName(), 0700) != 0 && errno != EEXIST) return Fd();
    } else if (!isOwnFolder(st)) {
        if (make) return replaceOwnFolder(parent.get());
        errno = ENOENT;
        return Fd();
    }
    Fd own(openat(parent.get(), ownName(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (own.ok() && (fstat(own.get(), &st) != 0 || !isOwnFolder(st))) {
        errno = ENOENT;
        return Fd();
    }
    return own;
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

FileId fileIdOf(int fd) {
    struct statx x;
    if (statx(fd, "", AT_EMPTY_PATH, kIdentityMask, &x) != 0) return FileId();
    FileId id = fromStatx(x);
    if (id.stamp == FileId::Stamp::kNone) stampGeneration(fd, &id);
    return id;
}

FileId fileIdAt(int dir, const std::string& name, mode_t* mode) {
    struct statx x;
    if (statx(dir, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kIdentityMask, &x) != 0) {
        return FileId();
    }
    if (mode != nullptr) *mode = x.stx_mode;
    FileId id = fromStatx(x);
    if (id.stamp == FileId::Stamp::kNone && S_ISREG(x.stx_mode)) {
        // The generation takes an open file: only a regular one is opened, never waited on.
        Fd fd(openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat st;
        if (fd.ok() && fstat(fd.get(), &st) == 0 && st.st_ino == id.ino) {
            stampGeneration(fd.get(), &id);
        }
    }
    return id;
}

Note noteOf(Note::Kind kind, const std::string& path, int dir) {
    Note note;
    note.kind = kind;
    note.path = path;
    struct stat st;
    if (fstat(dir, &st) == 0) {
        note.folderDev = st.st_dev;
        note.folderIno = st.st_ino;
        note.folderChangeSec = st.st_ctim.tv_sec;
        note.folderChangeNsec = static_cast<uint32_t>(st.st_ctim.tv_nsec);
    }
    return note;
}

bool mayChange(const device::Entry& e, const char* path, int fd) {
    settle();
    for (const Note& n : gHeld) {
        if (names(n, e, fd)) {
            ALOGE("%s: its undo note cannot be cleared, so it does not change", path);
            errno = EBUSY;
            return false;
        }
    }
    return true;
}

bool writeNote(const Note& note) {
    if (gHeld.size() >= kMaxHeld) {
        ALOGE("%s: %zu undo notes cannot be cleared: saves that need one fail", kOwnDir,
              gHeld.size());
        return false;
    }
    std::vector<Note> notes = gHeld;
    notes.push_back(note);
    bool placed = false;
    if (store(notes, &placed)) return true;
    // The note file may name it all the same: its file waits for the undo.
    if (placed) gHeld.push_back(note);
    return false;
}

bool clearNote(const Note& note) {
    if (store(gHeld)) return true;
    gHeld.push_back(note);
    return false;
}

bool undoNote(const Note& note) {
    if (undo(note)) return clearNote(note);
    gHeld.push_back(note);
    return false;
}

void undoPending() {
    gHeld.clear();
    Fd own(openOwnFolder(false));
    if (!own.ok()) return;
    clearWay(own.get(), kNote);
    std::vector<Note> notes;
    switch (readNotes(own.get(), &notes)) {
        case Pending::kNone:
            break;
        case Pending::kNotes:
            gHeld = std::move(notes);
            settle();
            break;
        case Pending::kUnreadable:
            ALOGE("%s/%s cannot be read: removed, nothing undone", kOwnDir, kNote);
            unlinkat(own.get(), kNote, 0);
            fsync(own.get());
            break;
    }
    removeTemporaries(own.get());
}

}  // namespace vendor::nuvex::hardware::transmessage::V1_0::implementation
