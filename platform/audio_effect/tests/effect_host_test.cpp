/*
 * Drives the effect host against small plug-ins whose paths come from FAKE_ macros. One test
 * follows a good library from load to release, the other checks the reason given for each refused
 * load.
 */
#include <effect_host/effect_host.h>
#include <gtest/gtest.h>

#include <cstring>

namespace {

const effect_uuid_t kUuid = {0x01020304, 0x0506, 0x0708, 0x090a, {1, 2, 3, 4, 5, 6}};

TEST(EffectHost, LoadsCreatesDrivesAndReleases) {
    std::string error;
    auto lib = effect_host::EffectLibrary::load(FAKE_GOOD, &error);
    ASSERT_NE(lib, nullptr) << error;
    EXPECT_STREQ(lib->record().name, "fake");

    effect_descriptor_t d;
    ASSERT_EQ(lib->getDescriptor(kUuid, &d), 0);
    EXPECT_STREQ(d.name, "fake");

    effect_uuid_t other = kUuid;
    // One changed byte makes the uuid unknown to the plug-in, whose -22 must arrive in status
    // beside the null effect.
    other.node[5] = 9;
    int32_t status = 0;
    EXPECT_EQ(lib->create(other, 0, 0, &status), nullptr);
    EXPECT_EQ(status, -22);

    auto fx = lib->create(kUuid, 1, 2, &status);
    ASSERT_NE(fx, nullptr);
    int32_t reply = 0;
    ASSERT_EQ(fx->command(EFFECT_CMD_ENABLE, 0, nullptr, &reply), 0);
    // The fake answers code * 100 plus its command count: 3 * 100 + 1 here, then 4 * 100 + 2
    // below.
    EXPECT_EQ(reply, 301);
    ASSERT_EQ(fx->command(EFFECT_CMD_DISABLE, 0, nullptr, &reply), 0);
    EXPECT_EQ(reply, 402);

    int16_t in[4] = {1, 2, 3, 4}, out[4] = {};
    // Two frames of two 16-bit samples each, so the fake copies 2 * 4 = 8 bytes.
    audio_buffer_t ib{2, {in}}, ob{2, {out}};
    ASSERT_EQ(fx->process(&ib, &ob), 0);
    EXPECT_EQ(0, std::memcmp(in, out, sizeof(in)));
    EXPECT_EQ(fx->release(), 0);
    EXPECT_EQ(fx->release(), 0);  // second release is a no-op
}

TEST(EffectHost, RefusesLibrariesTheFactoryWouldRefuse) {
    struct Case {
        const char* path;
        const char* reason;
    } cases[] = {
        {FAKE_BAD_TAG, "bad library tag"},
        {FAKE_BAD_VERSION, "incompatible library version"},
        {"/nonexistent/libnothing.so", "dlopen failed"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(effect_host::EffectLibrary::load(c.path, &error), nullptr) << c.path;
        // Searched rather than compared, because a dlopen failure appends the loader's own
        // message.
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

}  // namespace
