#pragma once
// The service's own folder and its undo notes. Before it changes a record in a way that a process
// killed half way would leave half done (an append, a rotation, a temporary given a name beside
// the file it replaces), the service notes durably what it is about to do; the note goes once
// the change is stored. A note still there at the next start, or before the next change, undoes
// exactly what it names, identified by the files' identities: nothing else is ever cut or
// removed, whatever its content or name. A note that cannot be cleared is held: until it is, the
// file it names does not change, and every other file is served.
//
// The calls below that change notes take turns with every change of a stored file (the caller's
// lock).

#include <device/path.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>

namespace vendor::nuvex::hardware::transmessage::V1_0::implementation {

// Writes on after short writes until every byte is stored or a write fails: answers the bytes
// stored, or -1 when not one was. writeAll: whether every byte was.
ssize_t writeSome(int fd, const void* data, size_t size);
bool writeAll(int fd, const void* data, size_t size);
// Makes the names given or taken in the folder dir durable.
bool syncFolder(int dir);

// The folder of the service's own, on the reserved partition beside the records: its notes and
// its temporaries. No caller path reaches it.
constexpr const char* kOwnDir = "/mnt/vendor/voskreserve/.transmessage";

// The own folder, opened for reading: a folder of this process's user that no one else may
// write, never reached through a link. When make asks, a missing one is made, and anything else
// in its place is first moved aside into it; otherwise anything else counts as missing.
device::Fd openOwnFolder(bool make);

// Whether what fd names is the own folder or lies in it.
bool reachesOwnFolder(int fd);
// Whether the entry name of the folder dir is the own folder or lies in it, there or not.
bool reachesOwnFolder(int dir, const std::string& name);

// A fresh name for a temporary: the service's own, unlikely to be met anywhere.
std::string temporaryName(const char* kind);

// What a file is, beyond its inode number, which a file system may give the next file made once
// the file is gone: its birth time, or where the file system keeps none, its generation.
struct FileId {
    enum class Stamp { kNone, kBirth, kGeneration };
    ino_t ino = 0;  // 0: no file
    Stamp stamp = Stamp::kNone;
    int64_t sec = 0;  // the birth time's seconds, or the generation
    uint32_t nsec = 0;

    bool operator==(const FileId& o) const {
        return ino == o.ino && stamp == o.stamp && sec == o.sec && nsec == o.nsec;
    }
};

// The identity of an open file, and of the entry name of the folder dir (never followed; no file
// when there is none, mode then untouched).
FileId fileIdOf(int fd);
FileId fileIdAt(int dir, const std::string& name, mode_t* mode = nullptr);

struct Note {
    enum class Kind { kAppend, kRotate, kTemporary };
    Kind kind = Kind::kAppend;
    // The device path of the record (for a temporary, of the file it is to replace), the identity
    // of the folder holding it, and that folder's change time, which every name made, removed or
    // moved in it changes. Where the file system keeps no stamp of a file, an append is undone
    // only in a folder unchanged since its note.
    std::string path;
    dev_t folderDev = 0;
    ino_t folderIno = 0;
    int64_t folderChangeSec = 0;
    uint32_t folderChangeNsec = 0;
    // Append: the record file. Rotation: the full record moved to its "pre_" name. Temporary:
    // the temporary, no file when any regular file under its name is one.
    FileId file;
    // Append: the record's size before, and the bytes the append adds.
    off_t size = 0;
    off_t length = 0;
    // Rotation: the older "pre_" generation moved aside (no file when there was none), the name
    // it has aside, and whether that name is in the own folder rather than beside the record.
    // Temporary: its name beside the file it replaces.
    FileId older;
    std::string aside;
    bool asideOwn = false;
};

// The note of a change of the entry name of the folder dir (path: its device path), with the
// folder's identity and change time.
Note noteOf(Note::Kind kind, const std::string& path, int dir);

// Before a change of the entry e (path: its device path for the log; fd: the file opened for the
// change, where one is): undoes what held notes name where it now can, and answers whether e may
// change, which it may not while a held note names it (errno EBUSY, logged).
bool mayChange(const device::Entry& e, const char* path, int fd = -1);

// Notes durably what is about to change. False when it cannot: then nothing may change.
bool writeNote(const Note& note);
// The change is stored whole: its note goes, durably. False when it cannot go: it is then held.
bool clearNote(const Note& note);
// Undoes the noted change, which was not stored whole, and clears the note. False when either
// cannot be done: the note is then held.
bool undoNote(const Note& note);
// At the service's start: undoes what the notes left pending name, holds those it cannot, and
// removes the temporaries a process killed half way left in the own folder.
void undoPending();

}  // namespace vendor::nuvex::hardware::transmessage::V1_0::implementation
