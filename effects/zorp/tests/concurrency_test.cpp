// The three threads that meet in the effect: the host's commands and buffers, the framework's
// device events and the tuning service's announcements, all at once on one instance.

#include <gef/gef_testing.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "EffectContext.h"
#include "Tqm.h"

namespace {

using namespace murel;
using ::android::sp;
using ::vendor::murel::hardware::tqm::V2_0::implementation::Tqm;

effect_config_t stereo16(size_t frames) {
    effect_config_t c{};
    for (buffer_config_t* b : {&c.inputCfg, &c.outputCfg}) {
        b->buffer.frameCount = frames;
        b->samplingRate = 48000;
        b->channels = 3;
        b->format = 1;
        b->mask = EFFECT_CONFIG_ALL;
    }
    return c;
}

// The test's own thread plays the host while two others fire events and announcements without
// pause. Threads that took the same locks in opposite orders could block each other, and the test
// would then hang instead of failing an expectation.
TEST(ZorpConcurrency, CommandsEventsAndUpdatesMeetInLockOrder) {
    gef_testing::reset();
    sp<Tqm> tqm = new Tqm();
    tqm->setProfile(2);
    tqm->storeParam(0x40000000, zorpParam("geon"), {1});
    tqm->storeParam(8, zorpParam("dom"), {1, 0, 1});
    // Registered before the context exists, so the service can already be found when the context
    // connects.
    ASSERT_EQ(tqm->registerAsService("default"), ::android::OK);

    auto ctx = std::make_unique<EffectContext>();
    ASSERT_EQ(ctx->init(), 0);
    ctx->offload(true, 1);
    ASSERT_EQ(ctx->setConfig(stereo16(480)), 0);
    ctx->setDevice(8);
    ASSERT_EQ(ctx->enable(), 0);

    constexpr int kRounds = 150;
    std::atomic<bool> hostDone{false};
    std::thread events([&] {
        const uint32_t devices[][3] = {{0x8, 10, 48000}, {0x80, 20, 44100}, {0x2, 15, 48000},
                                       {0x4000, 188, 96000}};
        for (int i = 0; !hostDone; ++i) {
            const auto& d = devices[i % 4];
            // The rows hold the rate last, but fireDevice() takes it before d[1]. As four rows
            // alternate with two application types, a row is always fired with the same type.
            gef_testing::fireDevice(d[0], 3, d[2], d[1], i % 2 ? 0x11130 : 0x11134);
        }
    });
    std::thread service([&] {
        for (int i = 0; !hostDone; ++i) {
            // Every third round writes 1, which turns content processing off, so updates keep
            // switching between the two states.
            tqm->setIntParameter(0x44434350, i % 3 == 0 ? 1 : 0);
            tqm->storeParam(0x40000000, zorpParam("iea"), {i % 2 ? 7 : 13});
            tqm->announceUpdate();
        }
    });
    std::vector<int16_t> in(480 * 2, 3), out(480 * 2);
    const uint32_t pregains[] = {0x1000000, 0x800000, 0x400000, 0xbf4892};
    for (int i = 0; i < kRounds; ++i) {
        audio_buffer_t a{480, {in.data()}}, b{480, {out.data()}};
        EXPECT_EQ(ctx->process(&a, &b), -61);
        uint32_t gain = pregains[i % 4];
        ctx->setParam(EFFECT_PARAM_SET_PREGAIN, 4, &gain);
        int32_t bypass = i % 5 == 0;
        ctx->setParam(EFFECT_PARAM_SET_BYPASS, 4, &bypass);
        std::vector<int32_t> list = {0x40000000, 0x40000000, zorpParam("beon"), 1, i % 2};
        ctx->setParam(EFFECT_PARAM_SET_VALUES, static_cast<uint32_t>(list.size() * 4),
                      list.data());
        ctx->setDevice(i % 3 ? 0x8 : 0x2);
        uint32_t room = 16;
        int32_t words[4];
        ctx->getParam(EFFECT_PARAM_VERSION, &room, words);
        // Every seventh round may change the frame count to 240. The next line restores 480 before
        // the following process(), whose buffers hold 480 frames.
        if (i % 7 == 0) ctx->setConfig(stereo16(i % 2 ? 480 : 240));
        ctx->setConfig(stereo16(480));
    }
    hostDone = true;
    // Both threads use objects of this scope, so they are joined before the result is compared.
    events.join();
    service.join();
    EXPECT_EQ(out, in);

    // An instance goes while events and announcements still arrive.
    std::atomic<bool> stop{false};
    std::thread late([&] {
        while (!stop) {
            gef_testing::fireDevice(0x8, 3, 48000, 10, 0x11130, false);
            tqm->announceUpdate();
        }
    });
    ctx.reset();
    auto next = std::make_unique<EffectContext>();
    ASSERT_EQ(next->init(), 0);
    next.reset();
    stop = true;
    late.join();
    // Runs after the firing thread has been joined, so no new event can follow. Zero sessions
    // shows that both contexts gave theirs back.
    gef_testing::drain();
    EXPECT_EQ(gef_testing::sessions(), 0);
}

}  // namespace
