#pragma once
// The service's own folder and its undo note. Before it changes a record in a way that a process
// killed half way would leave half done (an append, a rotation, a temporary given a name beside
// the file it replaces), the service notes durably what it is about to do; the note goes once
// the change is stored. A note still there at the next start, or before the next change, undoes
// exactly what it names, identified by the files' identities: nothing else is ever cut or
// removed, whatever its content or name.

#include <device/path.h>
#include <sys/types.h>

#include <string>

namespace vendor::nuvex::hardware::transmessage::V1_0::implementation {

// Writes on after short writes until every byte is stored or a write fails: answers the bytes
// stored, or -1 when not one was. writeAll: whether every byte was.
ssize_t writeSome(int fd, const void* data, size_t size);
bool writeAll(int fd, const void* data, size_t size);
// Makes the names given or taken in the folder dir durable.
bool syncFolder(int dir);

// The folder of the service's own, on the reserved partition beside the records: its note and its
// temporaries. No caller path reaches it.
constexpr const char* kOwnDir = "/mnt/vendor/voskreserve/.transmessage";

// The own folder, opened for reading (made when make asks and it is missing); never through a
// link.
device::Fd openOwnFolder(bool make);

// Whether what fd names is the own folder or lies in it.
bool reachesOwnFolder(int fd);
// Whether the entry name of the folder dir is the own folder or lies in it, there or not.
bool reachesOwnFolder(int dir, const std::string& name);

// A fresh name for a temporary: the service's own, unlikely to be met anywhere.
std::string temporaryName(const char* kind);

struct Note {
    enum class Kind { kAppend, kRotate, kTemporary };
    Kind kind = Kind::kAppend;
    // The device path of the record (for a temporary, of the file it is to replace), and the
    // identity of the folder holding it.
    std::string path;
    dev_t folderDev = 0;
    ino_t folderIno = 0;
    // Append: the record file. Rotation: the full record moved to its "pre_" name. Temporary:
    // the temporary, 0 when any regular file under its name is one.
    ino_t file = 0;
    // Append: the record's size before, and the bytes the append adds.
    off_t size = 0;
    off_t length = 0;
    // Rotation: the older "pre_" generation moved aside (0 when there was none), the name it has
    // aside, and whether that name is in the own folder rather than beside the record.
    // Temporary: its name beside the file it replaces.
    ino_t older = 0;
    std::string aside;
    bool asideOwn = false;
};

// Notes durably what is about to change, once a note still pending has been undone. False when
// it cannot: then nothing may change.
bool writeNote(const Note& note);
// The change is stored whole: its note goes, durably. False when it cannot go (its undo is then
// still to come).
bool clearNote();
// Undoes the noted change, which was not stored whole, and clears the note. False when the undo
// could not be done; the note then stays for the next try.
bool undoNote(const Note& note);
// Undoes a note left pending; at the service's start also removes the temporaries a process
// killed half way left in the own folder. True when no note is pending afterwards.
bool undoPending(bool starting);

}  // namespace vendor::nuvex::hardware::transmessage::V1_0::implementation
