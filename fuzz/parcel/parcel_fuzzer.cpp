// libFuzzer target of the parcel readers: the input describes a received flat parcel (its
// tables, stream and buffer bytes) and then a program of reads to run on it. Whatever the
// input, setFromFlat and the readers must answer with a status, never read out of bounds.

#include <hidl/HidlBinderSupport.h>
#include <hidl_machinery/Machinery.h>
#include <hwbinder/Parcel.h>
#include <stddef.h>
#include <stdint.h>
#include <vendor/nuvex/hardware/performance/1.0/types.h>

#include <vector>

namespace {

using ::android::OK;
using ::android::hardware::FlatParcel;
using ::android::hardware::hidl_handle;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::Parcel;
using ::vendor::nuvex::hardware::performance::V1_0::ProcReqHal;

class Input {
  public:
    Input(const uint8_t* data, size_t size) : mData(data), mSize(size) {}
    bool empty() const { return mPos >= mSize; }
    uint8_t u8() { return mPos < mSize ? mData[mPos++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    std::vector<uint8_t> bytes(size_t n) {
        std::vector<uint8_t> out;
        while (n-- > 0 && !empty()) out.push_back(u8());
        return out;
    }

  private:
    const uint8_t* mData;
    size_t mSize;
    size_t mPos = 0;
};

// Touches every byte a reader handed out, so a bad bound shows up under the sanitizers.
size_t touch(const hidl_string& s) {
    size_t sum = 0;
    for (size_t i = 0; i <= s.size(); ++i) sum += static_cast<uint8_t>(s.c_str()[i]);
    return sum;
}

size_t touch(const ProcReqHal& hal) {
    size_t sum = touch(hal.node);
    for (const auto& item : hal.items) sum += touch(item.key) + touch(item.separator) + item.flag;
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    FlatParcel flat;
    const uint8_t mode = in.u8();
    const size_t buffers = in.u8() % 48;
    for (size_t i = 0; i < buffers; ++i) {
        FlatParcel::Buffer b;
        b.length = in.u16() % 4096;
        b.flags = in.u8() % 8;
        b.parent = in.u8();
        b.parentOffset = in.u16();
        flat.buffers.push_back(b);
    }
    const size_t handles = in.u8() % 4;
    for (size_t i = 0; i < handles; ++i) {
        FlatParcel::Handle h;
        h.numFds = in.u8() % 3;
        h.numInts = in.u8() % 5;
        h.flags = in.u8() % 8;
        h.parent = in.u8();
        h.parentOffset = in.u16();
        flat.handles.push_back(h);
        for (uint32_t k = 0; k < h.numFds; ++k) flat.fds.push_back(0);
        for (uint32_t k = 0; k < h.numInts; ++k) flat.handleInts.push_back(in.u8());
    }
    flat.data = in.bytes(in.u16() % 1024);
    std::vector<size_t> offsets;
    size_t total = 0;
    if ((mode & 1) && FlatParcel::bufferOffsets(flat.buffers, &offsets, &total)) {
        flat.bufferData = in.bytes(total);
        flat.bufferData.resize(total, 0);
    } else {
        flat.bufferData = in.bytes(in.u16());
    }

    Parcel p;
    if (p.setFromFlat(std::move(flat), false) != OK) return 0;

    size_t sink = 0;
    for (int step = 0; step < 16 && !in.empty(); ++step) {
        switch (in.u8() % 8) {
            case 0: {
                ::android::hardware::Status status;
                ::android::hardware::readFromParcel(&status, p);
                break;
            }
            case 1: {
                const ProcReqHal* hal = nullptr;
                if (::hidl_machinery::readBuffered(p, &hal) == OK) sink += touch(*hal);
                break;
            }
            case 2: {
                const hidl_vec<hidl_string>* v = nullptr;
                if (::hidl_machinery::readBuffered(p, &v) == OK) {
                    for (const auto& s : *v) sink += touch(s);
                }
                break;
            }
            case 3: {
                const hidl_string* s = nullptr;
                if (::hidl_machinery::readBuffered(p, &s) == OK) sink += touch(*s);
                break;
            }
            case 4: {
                hidl_handle h;
                if (::hidl_machinery::readHandle(p, &h) == OK && h.getNativeHandle() != nullptr) {
                    sink += static_cast<size_t>(h->numFds + h->numInts);
                }
                break;
            }
            case 5: {
                const hidl_handle* h = nullptr;
                if (::hidl_machinery::readBuffered(p, &h) == OK &&
                    h->getNativeHandle() != nullptr) {
                    sink += static_cast<size_t>((*h)->numInts);
                }
                break;
            }
            case 6: {
                int32_t v = 0;
                p.readInt32(&v);
                const char* token = nullptr;
                if (p.readCString(&token) == OK) sink += static_cast<size_t>(token[0]);
                break;
            }
            default: {
                ::android::sp<::android::hardware::IBinder> binder;
                p.readNullableStrongBinder(&binder);
                p.setDataPosition(in.u8());
                break;
            }
        }
    }
    return static_cast<int>(sink & 0);
}
