#pragma once
// What one transaction or reply carries between processes: the parcel's flat data bytes, its
// buffer objects with their parent/offset links, native-handle records, binder references and
// file descriptors. The transport knows nothing of the parcel class that fills it.

#include <stddef.h>
#include <stdint.h>

#include <memory>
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

class Payload {
  public:
    Payload() = default;
    ~Payload();
    Payload(Payload&& other) noexcept;
    Payload& operator=(Payload&& other) noexcept;
    Payload(const Payload&) = delete;
    Payload& operator=(const Payload&) = delete;

    std::vector<uint8_t> data;
    std::vector<BufferObject> buffers;  // a parent precedes its children
    std::vector<uint8_t> bufferData;    // each buffer's bytes at an 8-aligned offset, table order
    std::vector<HandleObject> handles;
    std::vector<int32_t> handleInts;  // the handles' integers, table order
    std::vector<Binder> binders;
    // The handles' descriptors, table order. A payload being sent borrows them; a received one
    // owns them and closes them when destroyed, unless they were taken with takeFds().
    std::vector<int> fds;

    bool ownsFds() const { return mOwnsFds; }
    void setOwnsFds(bool owns) { mOwnsFds = owns; }
    std::vector<int> takeFds();
    void clear();

    // Where each buffer's bytes start in bufferData; the total length in *total.
    static std::vector<size_t> bufferOffsets(const std::vector<BufferObject>& buffers,
                                             size_t* total);

  private:
    void closeFds();
    bool mOwnsFds = false;
};

}  // namespace hwtransport
