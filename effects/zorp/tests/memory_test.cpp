// The effect's footprint over many instances, in a process that leaves the framework library to
// the plug-in: the plug-in opens it for each instance and closes it with the instance.

#include <effect_host/effect_host.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps the heap itself; its own count of what is allocated.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace {

using effect_host::Effect;
using effect_host::EffectLibrary;

constexpr effect_uuid_t kEffectUuid = {
    0xa0c30891, 0x8246, 0x4aef, 0xb8ad, {0xd5, 0x3e, 0x26, 0xda, 0x02, 0x53}};

size_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

// Create, initialise (the framework library is opened and a session registered), configure,
// switch on and off (calls that carry parameters), release.
void cycle(EffectLibrary& lib) {
    auto fx = lib.create(kEffectUuid);
    ASSERT_NE(fx, nullptr);
    int32_t status = -1;
    ASSERT_EQ(fx->command(EFFECT_CMD_INIT, 0, nullptr, &status), 0);
    ASSERT_EQ(status, 0);
    effect_config_t cfg{};
    for (buffer_config_t* b : {&cfg.inputCfg, &cfg.outputCfg}) {
        b->buffer.frameCount = 960;
        b->samplingRate = 48000;
        b->channels = 3;
        b->format = 1;
        b->mask = EFFECT_CONFIG_ALL;
    }
    ASSERT_EQ(fx->command(EFFECT_CMD_SET_CONFIG, sizeof(cfg), &cfg, &status), 0);
    ASSERT_EQ(status, 0);
    for (uint32_t code : {EFFECT_CMD_ENABLE, EFFECT_CMD_DISABLE}) {
        ASSERT_EQ(fx->command(code, 0, nullptr, &status), 0);
        ASSERT_EQ(status, 0);
    }
    EXPECT_EQ(fx->release(), 0);
}

// Heap growth over 200 cycles, after a warm-up that fills whatever is kept up to its bound.
long growthOverCycles(EffectLibrary& lib) {
    for (int i = 0; i < 50; ++i) cycle(lib);
    const size_t before = heapInUse();
    for (int i = 0; i < 200; ++i) cycle(lib);
    return static_cast<long>(heapInUse()) - static_cast<long>(before);
}

TEST(ZorpMemory, InstancesComeAndGoWithoutGrowingTheHeap) {
    std::string error;
    auto lib = EffectLibrary::load(HWZORP_PATH, &error);
    ASSERT_NE(lib, nullptr) << error;

    // Each instance loads and unloads the framework library.
    EXPECT_LT(growthOverCycles(*lib), 4096);

    // The framework library stays loaded for a long-lived instance while others come and go.
    auto keeper = lib->create(kEffectUuid);
    ASSERT_NE(keeper, nullptr);
    int32_t status = -1;
    ASSERT_EQ(keeper->command(EFFECT_CMD_INIT, 0, nullptr, &status), 0);
    EXPECT_LT(growthOverCycles(*lib), 4096);
}

}  // namespace
