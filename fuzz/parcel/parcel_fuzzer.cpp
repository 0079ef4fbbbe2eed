// libFuzzer target of the parcel readers: the input describes a received flat parcel (its
// tables, stream and buffer bytes, FlatInput.h) and then a program of reads to run on it.
// Whatever the input, setFromFlat and the readers must answer with a status, never read out of
// bounds. The binders in its table stand for objects of this process: one of the base interface
// alone, and a binder that is no interface's stub.

#include <android/hidl/base/1.0/BpHwBase.h>
#include <hidl/HidlBinderSupport.h>
#include <hidl_machinery/Machinery.h>
#include <hwbinder/Binder.h>
#include <hwbinder/Parcel.h>
#include <stddef.h>
#include <stdint.h>
#include <vendor/nuvex/hardware/performance/1.0/types.h>

#include <vector>

#include "FlatInput.h"

namespace {

using ::android::OK;
using ::android::sp;
using ::android::hardware::FlatParcel;
using ::android::hardware::hidl_handle;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::IBinder;
using ::android::hardware::Parcel;
using ::android::hidl::base::V1_0::BpHwBase;
using ::android::hidl::base::V1_0::IBase;
using ::parcel_fuzzing::Input;
using ::vendor::nuvex::hardware::performance::V1_0::ProcReqHal;

const std::vector<sp<IBinder>>& binders() {
    static const auto* b = [] {
        struct Token : IBase {};
        static sp<IBase> token = new Token();
        return new std::vector<sp<IBinder>>{
            ::android::hardware::getOrCreateCachedBinder(token.get()),
            new ::android::hardware::BHwBinder()};
    }();
    return *b;
}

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
    Parcel p;
    if (p.setFromFlat(::parcel_fuzzing::readFlat(in, binders()), false) != OK) return 0;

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
                sp<IBase> object;
                if (::hidl_machinery::readInterface<IBase, BpHwBase>(p, &object) == OK &&
                    object != nullptr) {
                    sink += object->isRemote() ? 1 : 2;
                }
                p.setDataPosition(in.u8());
                break;
            }
        }
    }
    return static_cast<int>(sink & 0);
}
