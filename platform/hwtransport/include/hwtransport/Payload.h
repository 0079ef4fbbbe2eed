#pragma once
// What one transaction or reply carries between processes: the parcel's flat data bytes, its
// buffer objects with their parent/offset links, native-handle records, binder references and
// file descriptors. One form serves the transport, the runtime's parcel and the in-process
// loopback; they differ only in what stands for a binder (the transport's Binder here, the
// runtime's binder in the parcel's flat form).

#include <stddef.h>
#include <stdint.h>
#include <unistd.h>

#include <memory>
#include <utility>
#include <vector>

namespace hwtransport {

class LocalObject;
class RemoteObject;

struct BufferObject {
    enum : uint32_t {
        kHasParent = 1u << 0,  // the child of buffers[parent] at parentOffset
        kNull = 1u << 1,       // a null buffer: no bytes
    };
    uint64_t length = 0;
    uint64_t parent = 0;
    uint64_t parentOffset = 0;
    uint32_t flags = 0;
};

struct HandleObject {
    enum : uint32_t {
        kHasParent = 1u << 0,
        kNull = 1u << 1,
    };
    uint32_t numFds = 0;
    uint32_t numInts = 0;
    uint64_t parent = 0;
    uint64_t parentOffset = 0;
    uint32_t flags = 0;
};

// A binder as the caller sees it: an object of this process, one of another process, or null.
struct Binder {
    std::shared_ptr<LocalObject> local;
    std::shared_ptr<RemoteObject> remote;

    bool isNull() const { return !local && !remote; }
};

// A payload's tables: everything it carries but its binders, which the transport and the
// runtime stand for differently.
class FlatTables {
  public:
    using Buffer = BufferObject;
    using Handle = HandleObject;
    enum : uint32_t {
        kHasParent = BufferObject::kHasParent,
        kNull = BufferObject::kNull,
    };

    FlatTables() = default;
    ~FlatTables() { closeFds(); }
    FlatTables(FlatTables&& other) noexcept { moveTablesFrom(other); }
    FlatTables& operator=(FlatTables&& other) noexcept {
        if (this != &other) moveTablesFrom(other);
        return *this;
    }
    FlatTables(const FlatTables&) = delete;
    FlatTables& operator=(const FlatTables&) = delete;

    std::vector<uint8_t> data;          // the stream of scalars and object references
    std::vector<BufferObject> buffers;  // a parent precedes its children
    std::vector<uint8_t> bufferData;    // each buffer's bytes at an 8-aligned offset, table order
    std::vector<HandleObject> handles;
    std::vector<int32_t> handleInts;  // the handles' integers, table order
    // The handles' descriptors, table order. A payload being sent borrows them; a received one
    // owns them and closes them when destroyed, unless they were taken with takeFds().
    std::vector<int> fds;

    bool ownsFds() const { return mOwnsFds; }
    void setOwnsFds(bool owns) { mOwnsFds = owns; }
    std::vector<int> takeFds() {
        std::vector<int> out = std::move(fds);
        fds.clear();
        mOwnsFds = false;
        return out;
    }
    // Empties the tables; their room is kept.
    void clearTables() {
        closeFds();
        data.clear();
        buffers.clear();
        bufferData.clear();
        handles.clear();
        handleInts.clear();
    }

    // Lets go of the room of the byte tables beyond kept, which one large payload would
    // otherwise leave with a table kept for the next.
    void releaseRoomBeyond(size_t kept) {
        if (data.capacity() > kept) std::vector<uint8_t>().swap(data);
        if (bufferData.capacity() > kept) std::vector<uint8_t>().swap(bufferData);
    }

    void moveTablesFrom(FlatTables& other) {
        closeFds();
        data = std::move(other.data);
        buffers = std::move(other.buffers);
        bufferData = std::move(other.bufferData);
        handles = std::move(other.handles);
        handleInts = std::move(other.handleInts);
        mOwnsFds = other.ownsFds();
        fds = other.takeFds();
        other.data.clear();
        other.buffers.clear();
        other.bufferData.clear();
        other.handles.clear();
        other.handleInts.clear();
    }

    // Where each buffer's bytes start in bufferData, and their total length; false when the
    // lengths overflow.
    static bool bufferOffsets(const std::vector<BufferObject>& table, std::vector<size_t>* offsets,
                              size_t* total) {
        offsets->clear();
        offsets->reserve(table.size());
        size_t pos = 0;
        for (const BufferObject& b : table) {
            if (b.length > SIZE_MAX - pos - 7) return false;
            offsets->push_back(pos);
            pos += (static_cast<size_t>(b.length) + 7) & ~static_cast<size_t>(7);
        }
        *total = pos;
        return true;
    }

  private:
    void closeFds() {
        if (mOwnsFds) {
            for (int fd : fds) {
                if (fd >= 0) ::close(fd);
            }
        }
        fds.clear();
        mOwnsFds = false;
    }

    bool mOwnsFds = false;
};

template <typename BinderT>
class FlatPayload : public FlatTables {
  public:
    FlatPayload() = default;
    FlatPayload(FlatPayload&& other) noexcept { *this = std::move(other); }
    FlatPayload& operator=(FlatPayload&& other) noexcept {
        if (this != &other) {
            moveTablesFrom(other);
            binders = std::move(other.binders);
            other.binders.clear();
        }
        return *this;
    }

    std::vector<BinderT> binders;

    void clear() {
        clearTables();
        binders.clear();
    }
};

using Payload = FlatPayload<Binder>;

}  // namespace hwtransport
