// A stand-in of the data-collection service for the soak's own check: registers
// ICommonDcsHalService as "commondcsservice" and answers every report.
//
//   soak_stand_in [--keep BYTES] [--step KB] [--swing KB]
//
// Test control, each off by default, so that the soak can be seen to mark a service that leaks
// and to pass one whose size an allocator moves:
//   --keep   keeps that many bytes of every report for the life of the process;
//   --step   takes that many kB once, at the first report numbered 1,000 or more (the soak
//            numbers the reports of each of its rounds in the first value, "<n>:0", and only its
//            rounds of calls from one client are that long);
//   --swing  takes that many kB more at the first report of a round and gives them back at the
//            next one, so that the size after a round of calls swings up and down.

#define LOG_TAG "soak_stand_in"

#include <hidl/HidlTransportSupport.h>
#include <log/log.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <vendor/nuvex/hardware/commondcs/1.0/ICommonDcsHalService.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

using ::android::sp;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::Return;
using ::vendor::nuvex::hardware::commondcs::V1_0::ICommonDcsHalService;
using ::vendor::nuvex::hardware::commondcs::V1_0::StringPair;

namespace {

// Memory taken from the system and touched, so that it counts in the resident size at once, and
// given back when the block goes.
class Block {
  public:
    explicit Block(size_t kb) : mSize(kb * 1024) {
        void* at = mmap(nullptr, mSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at == MAP_FAILED) abort();
        memset(at, 0x5a, mSize);
        mAt = at;
    }
    ~Block() { munmap(mAt, mSize); }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

  private:
    size_t mSize;
    void* mAt;
};

struct Options {
    size_t keep = 0;
    size_t stepKb = 0;
    size_t swingKb = 0;
};

struct StandIn : ICommonDcsHalService {
    explicit StandIn(Options o) : mOptions(o) {}

    Return<uint32_t> notifyMsgToCommonDcs(const hidl_vec<StringPair>& pairs,
                                          const hidl_string& first, const hidl_string&) override {
        const unsigned long n = pairs.size() > 0 ? strtoul(pairs[0].value.c_str(), nullptr, 10) : 0;
        std::lock_guard<std::mutex> lock(mLock);
        if (mOptions.keep > 0)
            mKept.emplace_back(mOptions.keep, first.size() > 0 ? first.c_str()[0] : 'k');
        if (mOptions.stepKb > 0 && n >= 1000 && mStep == nullptr) {
            mStep = std::make_unique<Block>(mOptions.stepKb);
        }
        if (mOptions.swingKb > 0 && n == 0) {
            if (mSwing == nullptr) {
                mSwing = std::make_unique<Block>(mOptions.swingKb);
            } else {
                mSwing.reset();
            }
        }
        return 0;
    }

  private:
    const Options mOptions;
    std::mutex mLock;
    std::vector<std::string> mKept;
    std::unique_ptr<Block> mStep;
    std::unique_ptr<Block> mSwing;
};

bool parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc) return false;
        char* end = nullptr;
        const size_t value = strtoul(argv[i + 1], &end, 10);
        if (end == argv[i + 1] || *end != '\0') return false;
        if (strcmp(argv[i], "--keep") == 0) {
            o->keep = value;
        } else if (strcmp(argv[i], "--step") == 0) {
            o->stepKb = value;
        } else if (strcmp(argv[i], "--swing") == 0) {
            o->swingKb = value;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, &options)) {
        fprintf(stderr, "usage: %s [--keep BYTES] [--step KB] [--swing KB]\n", argv[0]);
        return 64;
    }
    ::android::hardware::configureRpcThreadpool(2, true /* callerWillJoin */);
    sp<StandIn> service = new StandIn(options);
    if (service->registerAsService("commondcsservice") != ::android::OK) {
        ALOGE("cannot register commondcsservice");
        return 1;
    }
    ::android::hardware::joinRpcThreadpool();
    return 1;
}
