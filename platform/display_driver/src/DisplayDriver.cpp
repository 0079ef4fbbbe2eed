/*
 * Replaces ioctl for the process and answers requests on the display node from a model held in
 * memory. The exported ioctl compares the descriptor with the node, then passes the request to the
 * model or to the next ioctl in the library search order. The model checks the request's shape,
 * applies a failure set by a test, serves it, applies a reply override and records the outcome,
 * all under one mutex. The test controls take that same mutex and work on the model's maps and
 * values directly.
 */
#include <display_driver/DisplayDriver.h>
#include <device/path.h>
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <array>
#include <deque>
#include <map>
#include <mutex>

namespace display_driver {

namespace {

constexpr uint32_t kType = 'o';

// A feature with one 32-bit value. Feature 6, for example, is set with request 0x06 and read with
// 0x07, while feature 10 can only be read, with 0x0d.
struct OneValue {
    uint32_t feature;
    uint32_t setNr;  // 0: none
    uint32_t getNr;  // 0: none
};

// The one-value features and the numbers of their requests.
constexpr OneValue kOneValue[] = {
    {4, 0x03, 0x04},  {6, 0x06, 0x07},  {7, 0x08, 0x09},  {8, 0x0a, 0x0b},  {10, 0, 0x0d},
    {12, 0x0f, 0x10}, {13, 0x11, 0x12}, {14, 0x13, 0x14}, {15, 0x15, 0},    {17, 0, 0x17},
    {18, 0x18, 0x19}, {19, 0x1a, 0},    {20, 0x1b, 0x1c}, {22, 0x1f, 0x20}, {23, 0x21, 0x22},
    {24, 0x23, 0},    {25, 0x24, 0x25}, {26, 0, 0x26},    {27, 0x27, 0x28},
};

enum : uint32_t {
    kRailSet = 0x01,
    kRailGet = 0x02,
    kPanelId = 0x05,
    kPanelInfo = 0x0c,
    kSerial = 0x0e,
    kDump = 0x16,
    kRegWrite = 0x1d,
    kRegRead = 0x1e,
    // The most values one register write carries. Both register blocks follow from it: 12 + 4 * 64
    // = 268 bytes to write, 4 * 64 + 4 = 260 to read.
    kRegValues = 64,
};

struct Rail {
    uint32_t min, cur, max;
};

class Model {
public:
    Model() { resetLocked(); }

    // Returns 0, or -1 with errno set, as ioctl does. The order of the steps matters: a malformed
    // request gets ENOTTY even when a failure is set for it, and a request failed on purpose does
    // not reach serve, so it leaves the values alone.
    int handle(unsigned long code, void* arg) {
        std::lock_guard<std::mutex> l(mLock);
        uint32_t dir = _IOC_DIR(code), size = _IOC_SIZE(code), nr = _IOC_NR(code);
        Request rec;
        rec.code = code;
        if (arg != nullptr && size > 0) {
            auto* p = static_cast<const uint8_t*>(arg);
            rec.in.assign(p, p + size);
        }
        int err = check(code, dir, size, nr, arg);
        if (err == 0) {
            auto f = mFail.find(code);
            // A failure set for this very code wins over the one set under 0.
            if (f == mFail.end()) f = mFail.find(0);
            if (f != mFail.end()) err = f->second;
        }
        if (err == 0) err = serve(nr, static_cast<uint8_t*>(arg));
        if (err == 0) {
            auto o = mOverride.find(code);
            // Comes after serve, which would otherwise overwrite the override with the model's own
            // block.
            if (o != mOverride.end()) memcpy(arg, o->second.data(), size);
            if (dir & _IOC_READ) {
                auto* p = static_cast<const uint8_t*>(arg);
                rec.out.assign(p, p + size);
            }
        }
        rec.result = err == 0 ? 0 : -1;
        // Only the latest: a device runs for long, and nothing but a test reads them.
        if (mRequests.size() == kRecordedRequests) mRequests.pop_front();
        mRequests.push_back(std::move(rec));
        if (err != 0) {
            errno = err;
            return -1;
        }
        return 0;
    }

    // The caller holds mLock, except for the constructor, when no other thread can have the object
    // yet.
    void resetLocked() {
        mValues.fill(0);
        mValues[6] = 1;      // ffl
        mValues[8] = 1023;   // max brightness
        mValues[17] = 1;     // dsc
        mValues[18] = 1;     // power status
        mValues[26] = 1;     // round corner
        mRails = {Rail{1700, 1800, 1900}, Rail{1100, 1200, 1300}, Rail{2800, 3000, 3300}};
        mPanelId = {0x41, 0x53, 0x01};
        mInfo.fill(0);
        strcpy(mInfo.data(), "NVX643A01");
        strcpy(mInfo.data() + 32, "1080x2400 dsc 120hz");
        mSerial = {20260101, 1234567};
        mDump = {1, 2, 3, 4, 5};
        mRegRead.fill(0);
        mFail.clear();
        mOverride.clear();
        mRequests.clear();
    }

    std::mutex mLock;
    std::map<unsigned long, int> mFail;
    std::map<unsigned long, std::vector<uint8_t>> mOverride;
    std::deque<Request> mRequests;
    // Indexed by feature number, 1 to 27; element 0 belongs to no feature.
    std::array<uint32_t, 28> mValues{};

private:
    // The size and direction each request number takes; anything else is not this driver's.
    int check(unsigned long code, uint32_t dir, uint32_t size, uint32_t nr, void* arg) {
        if (_IOC_TYPE(code) != kType) return ENOTTY;
        uint32_t wantDir = 0, wantSize = 4;
        switch (nr) {
            case kRailSet: wantDir = _IOC_WRITE, wantSize = 8; break;
            case kRailGet: wantDir = _IOC_READ | _IOC_WRITE, wantSize = 16; break;
            case kPanelId: wantDir = _IOC_READ | _IOC_WRITE, wantSize = 12; break;
            case kPanelInfo: wantDir = _IOC_READ | _IOC_WRITE, wantSize = 64; break;
            case kSerial: wantDir = _IOC_READ | _IOC_WRITE, wantSize = 8; break;
            case kDump: wantDir = _IOC_READ | _IOC_WRITE, wantSize = 20; break;
            case kRegWrite: wantDir = _IOC_WRITE, wantSize = 12 + 4 * kRegValues; break;
            case kRegRead: wantDir = _IOC_READ | _IOC_WRITE, wantSize = 4 * kRegValues + 4; break;
            default: {
                const OneValue* f = find(nr);
                if (f == nullptr) return ENOTTY;
                wantDir = f->setNr == nr ? _IOC_WRITE : _IOC_READ | _IOC_WRITE;
            }
        }
        // With size and direction both matched, serve can read and write its whole block without
        // checking lengths.
        if (dir != wantDir || size != wantSize) return ENOTTY;
        return arg == nullptr ? EFAULT : 0;
    }

    // The test for 0 keeps request number 0 from matching an entry whose 0 means that it has no
    // such request.
    static const OneValue* find(uint32_t nr) {
        for (const auto& f : kOneValue) {
            if (nr != 0 && (f.setNr == nr || f.getNr == nr)) return &f;
        }
        return nullptr;
    }

    // Copied bytewise because the caller's block need not be aligned for a uint32_t.
    static uint32_t word(const uint8_t* p, size_t i) {
        uint32_t v;
        memcpy(&v, p + 4 * i, 4);
        return v;
    }
    static void put(uint8_t* p, size_t i, uint32_t v) { memcpy(p + 4 * i, &v, 4); }

    int serve(uint32_t nr, uint8_t* arg) {
        switch (nr) {
            case kRailSet:
            case kRailGet: {
                // Rails are numbered from 1: after a reset, {2, 1250} sets the current value of
                // mRails[1], and a read of rail 2 then returns {2, 1100, 1250, 1300}.
                uint32_t rail = word(arg, 0);
                if (rail < 1 || rail > 3) return EINVAL;
                Rail& r = mRails[rail - 1];
                if (nr == kRailSet) {
                    r.cur = word(arg, 1);
                } else {
                    put(arg, 1, r.min), put(arg, 2, r.cur), put(arg, 3, r.max);
                }
                return 0;
            }
            case kPanelId:
                for (size_t i = 0; i < 3; ++i) put(arg, i, mPanelId[i]);
                return 0;
            case kPanelInfo:
                memcpy(arg, mInfo.data(), mInfo.size());
                return 0;
            case kSerial:
                put(arg, 0, mSerial[0]), put(arg, 1, mSerial[1]);
                return 0;
            case kDump:
                for (size_t i = 0; i < 5; ++i) put(arg, i, mDump[i]);
                return 0;
            case kRegWrite: {
                // Header: register, number of values, flags; the values follow.
                uint32_t count = word(arg, 1);
                if (count > kRegValues) return EINVAL;
                // Clearing first keeps the values of an earlier, longer write from showing behind
                // a shorter one. The count goes into the last word, index 64.
                mRegRead.fill(0);
                for (size_t i = 0; i < count; ++i) put(mRegRead.data(), i, word(arg, 3 + i));
                put(mRegRead.data(), kRegValues, count);
                return 0;
            }
            case kRegRead:
                memcpy(arg, mRegRead.data(), mRegRead.size());
                return 0;
            default: {
                // check has already found this number in the table, so the result is not null
                // here.
                const OneValue* f = find(nr);
                if (f->setNr == nr) {
                    mValues[f->feature] = word(arg, 0);
                } else {
                    put(arg, 0, mValues[f->feature]);
                }
                return 0;
            }
        }
    }

    std::array<Rail, 3> mRails{};
    std::array<uint32_t, 3> mPanelId{};
    std::array<char, 64> mInfo{};
    std::array<uint32_t, 2> mSerial{};
    std::array<uint32_t, 5> mDump{};
    std::array<uint8_t, 4 * kRegValues + 4> mRegRead{};
};

Model& model() {
    static Model* m = new Model();  // never destroyed: calls may come while the process exits
    return *m;
}

// Compares device and inode rather than paths, so a duplicated descriptor counts too. The node is
// looked up again on each call: once it is gone from the device root, even a descriptor opened
// earlier goes to the system.
bool isNode(int fd) {
    struct stat opened, node;
    if (fd < 0 || fstat(fd, &opened) != 0) return false;
    if (device::statDevice(kNode, &node) != 0) return false;
    return opened.st_dev == node.st_dev && opened.st_ino == node.st_ino;
}

using IoctlFn = int (*)(int, unsigned long, ...);

// RTLD_NEXT finds the definition after this library's own; calling ioctl by name would come
// straight back here. The result is null when there is no further definition.
IoctlFn systemIoctl() {
    static IoctlFn fn = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, "ioctl"));
    return fn;
}

}  // namespace

void reset() {
    std::lock_guard<std::mutex> l(model().mLock);
    model().resetLocked();
}

void failRequest(unsigned long code, int err) {
    std::lock_guard<std::mutex> l(model().mLock);
    // Lifting code 0 removes only the entry for every request; failures set for particular codes
    // stay.
    if (err == 0) {
        model().mFail.erase(code);
    } else {
        model().mFail[code] = err;
    }
}

void overrideReply(unsigned long code, std::vector<uint8_t> block) {
    std::lock_guard<std::mutex> l(model().mLock);
    // A shorter block is padded with zeros and a longer one cut, so handle can copy the full
    // request size.
    block.resize(_IOC_SIZE(code));
    model().mOverride[code] = std::move(block);
}

std::vector<Request> requests() {
    std::lock_guard<std::mutex> l(model().mLock);
    return {model().mRequests.begin(), model().mRequests.end()};
}

void clearRequests() {
    std::lock_guard<std::mutex> l(model().mLock);
    model().mRequests.clear();
}

uint32_t featureValue(uint32_t number) {
    std::lock_guard<std::mutex> l(model().mLock);
    return number < model().mValues.size() ? model().mValues[number] : 0;
}

}  // namespace display_driver

// Takes the place of the system's ioctl for every library of the process.
extern "C" int ioctl(int fd, unsigned long request, ...) __THROW {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (display_driver::isNode(fd)) return display_driver::model().handle(request, arg);
    display_driver::IoctlFn real = display_driver::systemIoctl();
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return real(fd, request, arg);
}
