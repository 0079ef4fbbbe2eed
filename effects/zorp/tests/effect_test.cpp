// libhwzorp as the audio effect framework sees it: loaded by name, created from its record and
// driven with commands.

#include <cutils/properties.h>
#include <device/test_root.h>
#include <effect_host/effect_host.h>
#include <gef/gef_testing.h>
#include <gtest/gtest.h>
#include <log/log_capture.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "Tqm.h"
#include "zorp_fixture.h"

namespace {

using ::android::sp;
using ::vendor::murel::hardware::tqm::V2_0::implementation::Tqm;
using effect_host::Effect;
using effect_host::EffectLibrary;

// Loads the effect library by path and exercises it through its C interface: first the record and
// creation, then commands, parameter records and processing, and last the log level. Commands
// report on two levels: the return value refuses a malformed call, while the status in the reply
// tells how a well-formed one went. A handle is created first, INIT opens the session, and
// OFFLOAD, SET_DEVICE and ENABLE lead up to parameters reaching the DSP side. The recording
// framework library and the Tqm service let the tests see what arrives there.
constexpr effect_uuid_t kTypeUuid = {0x46d279d9, 0x9be7, 0x453d, 0x9d7c,
                                     {0xef, 0x93, 0x7f, 0x67, 0x55, 0x87}};
// Lookup and creation go by this UUID; asking with the type UUID is answered with -2.
constexpr effect_uuid_t kEffectUuid = {0xa0c30891, 0x8246, 0x4aef, 0xb8ad,
                                       {0xd5, 0x3e, 0x26, 0xda, 0x02, 0x53}};

std::unique_ptr<EffectLibrary> load() {
    std::string error;
    auto lib = EffectLibrary::load(HWZORP_PATH, &error);
    // A function that returns a value cannot use ASSERT, so a failed load is reported here and
    // callers must still check for null.
    EXPECT_NE(lib, nullptr) << error;
    return lib;
}

// Both sides get the same layout: channels is a mask, where 3 means left and right, and format 1
// is 16-bit PCM. 960 frames at 48000 Hz last 20 ms. The struct starts zeroed, so the fields not
// set here are zero.
effect_config_t stereo16() {
    effect_config_t c{};
    for (buffer_config_t* b : {&c.inputCfg, &c.outputCfg}) {
        b->buffer.frameCount = 960;
        b->samplingRate = 48000;
        b->channels = 3;
        b->format = 1;
        b->mask = EFFECT_CONFIG_ALL;
    }
    return c;
}

TEST(ZorpLibrary, RecordDescriptorAndCreation) {
    auto lib = load();
    ASSERT_NE(lib, nullptr);
    const audio_effect_library_t& r = lib->record();
    EXPECT_EQ(r.tag, 0x41454C54u);
    EXPECT_EQ(r.version, 0x30000u);
    EXPECT_STREQ(r.name, "Effect QDSP ZORP Library");
    EXPECT_STREQ(r.implementor, "Murel Laboratories");

    effect_descriptor_t d;
    // Null arguments give -22 here, an unknown UUID -2.
    EXPECT_EQ(r.get_descriptor(nullptr, &d), -22);
    EXPECT_EQ(r.get_descriptor(&kEffectUuid, nullptr), -22);
    EXPECT_EQ(r.get_descriptor(&kTypeUuid, &d), -2);
    ASSERT_EQ(r.get_descriptor(&kEffectUuid, &d), 0);
    EXPECT_EQ(memcmp(&d.type, &kTypeUuid, 16), 0);
    EXPECT_EQ(d.apiVersion, 0x20000u);
    EXPECT_EQ(d.flags, 0x60280u);
    EXPECT_EQ(d.cpuLoad, 0);
    EXPECT_STREQ(d.name, "ZORP_offload");
    EXPECT_STREQ(d.implementor, "Murel Laboratories");

    effect_handle_t h = nullptr;
    EXPECT_EQ(r.create_effect(&kEffectUuid, 0, 0, nullptr), -22);
    // Creation treats a null UUID like an unknown one, -2, where get_descriptor() answers -22.
    // Only the missing place for the handle is -22.
    EXPECT_EQ(r.create_effect(nullptr, 0, 0, &h), -2);
    EXPECT_EQ(r.create_effect(&kTypeUuid, 0, 0, &h), -2);
    // Releasing a null handle is accepted and does nothing that needs a live effect.
    EXPECT_EQ(r.release_effect(nullptr), 0);

    gef_testing::reset();
    auto fx = lib->create(kEffectUuid, 7, 9);
    ASSERT_NE(fx, nullptr);
    EXPECT_EQ((*fx->handle())->process_reverse, nullptr);
    effect_descriptor_t again;
    EXPECT_EQ(fx->getDescriptor(&again), 0);
    // The instance must report the same descriptor as the library record, byte for byte.
    EXPECT_EQ(memcmp(&again, &d, sizeof(d)), 0);
    // Called through the handle's function table in order to pass the null pointer directly.
    EXPECT_EQ((*fx->handle())->get_descriptor(fx->handle(), nullptr), -22);
    audio_buffer_t b{};
    // The buffers are checked before the configuration: a missing input gives -22, while two
    // present buffers on an unconfigured effect give -38.
    EXPECT_EQ(fx->process(nullptr, &b), -22);
    EXPECT_EQ(fx->process(&b, &b), -38);  // not configured
    EXPECT_EQ(fx->command(EFFECT_CMD_ENABLE, 0, nullptr, nullptr, nullptr), -22);
    EXPECT_EQ((*fx->handle())->command(nullptr, EFFECT_CMD_RESET, 0, nullptr, nullptr, nullptr),
              -22);
}

class ZorpCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        gef_testing::reset();
        // The service is registered before the effect is created, so it is there when the effect
        // reports to it.
        tqm = new Tqm();
        ASSERT_EQ(tqm->registerAsService("default"), ::android::OK);
        lib = load();
        ASSERT_NE(lib, nullptr);
        fx = lib->create(kEffectUuid);
        ASSERT_NE(fx, nullptr);
    }
    // Members are destroyed in reverse order, so the instance goes before the library it came
    // from, and both before the service. Keep this order when adding members.
    sp<Tqm> tqm;
    std::unique_ptr<EffectLibrary> lib;
    std::unique_ptr<Effect> fx;
};

TEST_F(ZorpCommands, SizesAreAtLeastClaimsAndTheReplySizeIsWhatWasClaimed) {
    effect_config_t cfg = stereo16();
    uint8_t data[256] = {};
    // One buffer serves the commands that take data; each reads its argument from the start,
    // whatever the bytes mean there. Only sizes and null pointers are under test.
    memcpy(data, &cfg, sizeof(cfg));
    // On success the reply size becomes what the command claimed: INIT lowers 12 to 4, and RESET,
    // which claims nothing, lowers 4 to 0. On failure it keeps the capacity that was passed in.
    // The rows run in order on one effect, so state carries over from row to row.
    struct Case {
        const char* what;
        uint32_t code;
        uint32_t cmdSize;
        bool cmdData;
        uint32_t capacity;
        bool reply;
        int32_t result;
        uint32_t replySize;  // afterwards
    } cases[] = {
        {"init", EFFECT_CMD_INIT, 0, false, 4, true, 0, 4},
        {"init, larger reply", EFFECT_CMD_INIT, 0, false, 12, true, 0, 4},
        {"init, short reply", EFFECT_CMD_INIT, 0, false, 3, true, -22, 3},
        {"init, null reply", EFFECT_CMD_INIT, 0, false, 4, false, -22, 4},
        {"config", EFFECT_CMD_SET_CONFIG, sizeof(cfg), true, 4, true, 0, 4},
        {"config, short", EFFECT_CMD_SET_CONFIG, sizeof(cfg) - 1, true, 4, true, -22, 4},
        {"config, null data", EFFECT_CMD_SET_CONFIG, sizeof(cfg), false, 4, true, -22, 4},
        {"reset", EFFECT_CMD_RESET, 0, false, 4, true, 0, 0},
        {"enable", EFFECT_CMD_ENABLE, 0, false, 4, true, 0, 4},
        {"disable", EFFECT_CMD_DISABLE, 0, false, 0, true, -22, 0},
        {"device", EFFECT_CMD_SET_DEVICE, 4, true, 0, false, 0, 0},
        {"device, short", EFFECT_CMD_SET_DEVICE, 3, true, 0, false, -22, 0},
        {"device, null data", EFFECT_CMD_SET_DEVICE, 4, false, 0, false, -22, 0},
        {"volume, 4 bytes", EFFECT_CMD_SET_VOLUME, 4, true, 0, false, 0, 0},
        {"volume, 6 bytes", EFFECT_CMD_SET_VOLUME, 6, true, 0, false, 0, 0},
        {"volume, 3 bytes", EFFECT_CMD_SET_VOLUME, 3, true, 0, false, -22, 0},
        {"audio mode", EFFECT_CMD_SET_AUDIO_MODE, 4, true, 0, false, 0, 0},
        {"audio mode, short", EFFECT_CMD_SET_AUDIO_MODE, 2, true, 0, false, -22, 0},
        {"get config, inactive", EFFECT_CMD_GET_CONFIG, 0, false, 200, true, -38, 200},
        {"get config, short", EFFECT_CMD_GET_CONFIG, 0, false, sizeof(cfg) - 1, true, -22,
         sizeof(cfg) - 1},
        {"offload", EFFECT_CMD_OFFLOAD, 8, true, 4, true, 0, 4},
        {"offload, short", EFFECT_CMD_OFFLOAD, 7, true, 4, true, -22, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t reply[256];
        memset(reply, 0x5A, sizeof(reply));
        uint32_t replySize = c.capacity;
        // A row with neither capacity nor reply passes a null size pointer, so its size is not
        // compared afterwards.
        int32_t r = fx->command(c.code, c.cmdSize, c.cmdData ? data : nullptr,
                                c.capacity || c.reply ? &replySize : nullptr,
                                c.reply ? reply : nullptr);
        EXPECT_EQ(r, c.result);
        if (c.capacity || c.reply) {
            EXPECT_EQ(replySize, c.replySize);
        }
        if (c.result != 0 && c.reply) {
            // A refused command must leave the reply area alone, so the fill pattern has to
            // survive.
            EXPECT_EQ(reply[0], 0x5A);
        }
    }

    nuvex::log::LogCapture log(false);
    for (uint32_t code : {6u, 7u, 12u, 13u, 15u, 19u, 21u, 99u}) {
        EXPECT_EQ(fx->command(code, 0, nullptr, nullptr, nullptr), -22) << code;
    }
    EXPECT_TRUE(log.contains("effectCommand() Unknown command code: 13"));
}

TEST_F(ZorpCommands, SizesOfTwoToTheThirtyFirstAndMoreAreRefused) {
    // A command size or reply capacity of 2^31 or more is no room at all: the first claim fails.
    effect_config_t cfg = stereo16();
    // In each row a single size is out of range and the other is what the command needs, so the
    // refusal can be pinned on one value.
    struct Case {
        const char* what;
        uint32_t code;
        uint32_t cmdSize, capacity;
    } cases[] = {
        {"config, size 2^31", EFFECT_CMD_SET_CONFIG, 0x80000000u, 4},
        {"config, size 2^32 - 1", EFFECT_CMD_SET_CONFIG, 0xFFFFFFFFu, 4},
        {"config, capacity 2^31", EFFECT_CMD_SET_CONFIG, sizeof(cfg), 0x80000000u},
        {"init, capacity 2^32 - 1", EFFECT_CMD_INIT, 0, 0xFFFFFFFFu},
        {"volume, size 2^31", EFFECT_CMD_SET_VOLUME, 0x80000000u, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t reply = 0x5A5A5A5A;
        uint32_t replySize = c.capacity;
        EXPECT_EQ(fx->command(c.code, c.cmdSize, &cfg, &replySize, &reply), -22);
        // Neither the size nor the reply may change on refusal, not even to carry an error status.
        EXPECT_EQ(replySize, c.capacity);
        EXPECT_EQ(reply, 0x5A5A5A5A);
    }
}

TEST_F(ZorpCommands, ASecondInitKeepsTheSession) {
    int32_t status = -1;
    // The second INIT answers 0 like the first, but the counts below show a single session and a
    // single registration for both.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(fx->command(EFFECT_CMD_INIT, 0, nullptr, &status), 0);
        EXPECT_EQ(status, 0);
    }
    EXPECT_EQ(gef_testing::sessions(), 1);
    EXPECT_EQ(gef_testing::calls("register").size(), 1u);
    EXPECT_EQ(fx->release(), 0);
    EXPECT_EQ(gef_testing::sessions(), 0);
}

TEST_F(ZorpCommands, ParameterRecordsAreMeasuredBeforeUse) {
    // Builds a 12-byte header, a 4-byte id and the values. psize and vsize are written as given,
    // not derived from the data, so a row can claim more or less than it carries. With one value
    // the record is 20 bytes long.
    auto record = [](uint32_t psize, uint32_t vsize, int32_t id, std::vector<int32_t> value) {
        std::vector<uint8_t> cmd(12 + 4 + value.size() * 4);
        effect_param_t h{0, psize, vsize};
        memcpy(cmd.data(), &h, 12);
        memcpy(cmd.data() + 12, &id, 4);
        memcpy(cmd.data() + 16, value.data(), value.size() * 4);
        return cmd;
    };
    // A record whose sizes do not add up fails as a command with -22. A well-formed one that the
    // parameter rejects returns 0 and puts the error in the status, as the last two rows do. With
    // 20 bytes present, a vsize of 8 would need 24. A vsize of 0xFFFFFFFE plus 16 wraps to 14 in
    // 32 bits, which would seem to fit, and must be refused all the same.
    struct Case {
        const char* what;
        std::vector<uint8_t> cmd;
        uint32_t capacity;
        int32_t result;
        int32_t status;
    } cases[] = {
        {"bypass", record(4, 4, 18, {1}), 4, 0, 0},
        {"no reply room", record(4, 4, 18, {1}), 0, -22, 0},
        {"parameter size 8", record(8, 4, 18, {1}), 4, -22, 0},
        {"value beyond the data", record(4, 8, 18, {1}), 4, -22, 0},
        {"value size wraps the claim", record(4, 0xFFFFFFFE, 18, {1}), 4, -22, 0},
        {"short value", record(4, 2, 16, {1}), 4, 0, -22},
        {"unknown", record(4, 4, 17, {1}), 4, 0, -2},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t status = 0x5A5A;
        uint32_t size = c.capacity;
        EXPECT_EQ(fx->command(EFFECT_CMD_SET_PARAM, static_cast<uint32_t>(c.cmd.size()),
                              c.cmd.data(), &size, &status),
                  c.result);
        // The status is compared only when the command itself succeeded.
        if (c.result == 0) {
            EXPECT_EQ(status, c.status);
        }
    }
    // A null command buffer offers nothing, whatever size comes with it.
    int32_t status;
    uint32_t size = 4;
    EXPECT_EQ(fx->command(EFFECT_CMD_SET_PARAM, 64, nullptr, &size, &status), -22);
}

TEST_F(ZorpCommands, GetParamAnswersInTheReplyRecord) {
    int32_t status;
    ASSERT_EQ(fx->command(EFFECT_CMD_INIT, 0, nullptr, &status), 0);
    std::vector<uint8_t> reply;
    // Inactive: the status says so, the value is the whole room.
    ASSERT_EQ(fx->getParam(7, 20, &reply), 0);
    effect_param_t h;
    memcpy(&h, reply.data(), 12);
    EXPECT_EQ(h.status, -38);
    EXPECT_EQ(h.psize, 4u);
    EXPECT_EQ(h.vsize, 4u);
    EXPECT_EQ(reply.size(), 20u);

    // After OFFLOAD the same read succeeds, and parameter 7 returns the 3 passed in here.
    effect_offload_param_t off{true, 3};
    ASSERT_EQ(fx->command(EFFECT_CMD_OFFLOAD, sizeof(off), &off, &status), 0);
    ASSERT_EQ(fx->getParam(7, 20, &reply), 0);
    memcpy(&h, reply.data(), 12);
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.vsize, 4u);
    int32_t id, value;
    memcpy(&id, reply.data() + 12, 4);
    memcpy(&value, reply.data() + 16, 4);
    EXPECT_EQ(id, 7);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(reply.size(), 20u);

    // The version: room cut to whole words.
    ASSERT_EQ(fx->getParam(3, 16 + 18, &reply), 0);
    memcpy(&h, reply.data(), 12);
    EXPECT_EQ(h.vsize, 16u);
    EXPECT_STREQ(reinterpret_cast<const char*>(reply.data() + 16), "ZORP2v2.7.0.2");
    EXPECT_EQ(reply.size(), 32u);

    // Built by hand to carry a parameter size of 2, which is too small for an id.
    uint8_t cmd[16] = {};
    effect_param_t bad{0, 2, 0};
    memcpy(cmd, &bad, 12);
    uint8_t out[64];
    uint32_t size = sizeof(out);
    EXPECT_EQ(fx->command(EFFECT_CMD_GET_PARAM, 16, cmd, &size, out), -22);
    // 15 bytes cannot hold even the header and the id, which take 16.
    EXPECT_EQ(fx->getParam(3, 15, &reply), -22);
}

TEST_F(ZorpCommands, ReplyAreasNeedNoAlignment) {
    int32_t status;
    ASSERT_EQ(fx->command(EFFECT_CMD_INIT, 0, nullptr, &status), 0);
    effect_offload_param_t off{true, 3};
    ASSERT_EQ(fx->command(EFFECT_CMD_OFFLOAD, sizeof(off), &off, &status), 0);
    uint32_t device = 0x8;
    ASSERT_EQ(fx->command(EFFECT_CMD_SET_DEVICE, 4, &device, nullptr, nullptr), 0);
    for (int32_t id = 1; id <= 7; ++id) {
        // The area is aligned to 4, so offsets 1 to 3 make each reply pointer misaligned, and with
        // it the value 16 bytes further on. The extra 3 bytes of the area keep the full 80-byte
        // reply inside it at the largest offset.
        for (size_t offset = 1; offset < 4; ++offset) {
            SCOPED_TRACE(testing::Message() << "id " << id << " offset " << offset);
            uint8_t cmd[16] = {};
            effect_param_t header{0, 4, 0};
            memcpy(cmd, &header, sizeof(header));
            memcpy(cmd + 12, &id, 4);
            alignas(4) uint8_t area[3 + 16 + 64];
            uint8_t* reply = area + offset;
            uint32_t size = 16 + 64;
            // Only the command's result is checked, so a parameter may still report an error in
            // its status.
            ASSERT_EQ(fx->command(EFFECT_CMD_GET_PARAM, sizeof(cmd), cmd, &size, reply), 0);
            if (id == 3) {
                EXPECT_STREQ(reinterpret_cast<const char*>(reply + 16), "ZORP2v2.7.0.2");
            }
        }
    }
}

TEST_F(ZorpCommands, TheHostDrivesTheEffectToTheDsp) {
    int32_t status = -1;
    effect_config_t cfg = stereo16();
    ASSERT_EQ(fx->command(EFFECT_CMD_INIT, 0, nullptr, &status), 0);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(fx->command(EFFECT_CMD_SET_CONFIG, sizeof(cfg), &cfg, &status), 0);
    effect_offload_param_t off{true, 3};
    ASSERT_EQ(fx->command(EFFECT_CMD_OFFLOAD, sizeof(off), &off, &status), 0);
    uint32_t device = 0x8;
    // The device is set before enabling, so the sends that follow carry the headset's calibration.
    ASSERT_EQ(fx->command(EFFECT_CMD_SET_DEVICE, 4, &device, nullptr, nullptr), 0);
    ASSERT_EQ(fx->command(EFFECT_CMD_ENABLE, 0, nullptr, &status), 0);
    EXPECT_EQ(status, 0);
    std::vector<int32_t> list = {0x40000000, 0x40000000, murel::zorpParam("geon"), 1, 1};
    ASSERT_EQ(fx->setParam(0, list.data(), static_cast<uint32_t>(list.size() * 4), &status), 0);
    EXPECT_EQ(status, 0);
    // Input and output start out different, 100 against 0, so the comparison below proves a copy
    // and not a buffer left alone.
    std::vector<int16_t> in(960 * 2, 100), out(960 * 2, 0);
    audio_buffer_t i{960, {in.data()}}, o{960, {out.data()}};
    // -61 is the expected answer here, not a failure: the samples pass through unchanged, and the
    // sound is processed on the DSP.
    EXPECT_EQ(fx->process(&i, &o), -61);
    EXPECT_EQ(out, in);
    effect_config_t back;
    uint32_t size = sizeof(back);
    // GET_CONFIG, refused with -38 on an inactive effect, now returns the configuration exactly as
    // it was set.
    ASSERT_EQ(fx->command(EFFECT_CMD_GET_CONFIG, 0, nullptr, &size, &back), 0);
    EXPECT_EQ(size, sizeof(back));
    EXPECT_EQ(memcmp(&back, &cfg, sizeof(cfg)), 0);

    EXPECT_EQ(gef_testing::calls("enable").size(), 1u);
    auto sets = gef_testing::calls("set");
    ASSERT_FALSE(sets.empty());
    EXPECT_EQ(sets.back().cal.acdb_dev_id, 10u);  // the headset's calibration
    EXPECT_EQ(tqm->observed().device, 8u);
    EXPECT_EQ(fx->release(), 0);
    EXPECT_EQ(gef_testing::sessions(), 0);
}

TEST(ZorpLogging, TheLevelPropertyIsReadAtEachLine) {
    device::TestRoot root;
    nuvex::log::LogCapture log(false);
    auto lib = load();
    ASSERT_NE(lib, nullptr);
    // The property is changed after the library was loaded, so a level read once at load time
    // would not see it.
    ASSERT_EQ(property_set("persist.vendor.murel.loglevel", "0"), 0);
    auto fx = lib->create(kEffectUuid);
    ASSERT_NE(fx, nullptr);
    EXPECT_FALSE(log.contains("Created effect ZORP_offload"));
    audio_buffer_t b{};
    fx->process(&b, &b);
    // This message appears even at level 0, while the trace of the call itself needs a higher
    // level.
    EXPECT_TRUE(log.contains("process() called when effect is not configured."));
    EXPECT_FALSE(log.contains("effectProcess(handle="));
    ASSERT_EQ(property_set("persist.vendor.murel.loglevel", "4"), 0);
    // The same effect and the same call now log the trace, with no reload or new instance in
    // between.
    fx->process(&b, &b);
    EXPECT_TRUE(log.contains("effectProcess(handle="));
    ASSERT_EQ(property_set("persist.vendor.murel.loglevel", "2"), 0);
    // Cleared so that the creation message found below can only come from the creation at level 2.
    log.clear();
    // The effect is a temporary and is released at the end of this statement; its log line remains
    // in the capture.
    EXPECT_NE(lib->create(kEffectUuid), nullptr);
    EXPECT_TRUE(log.contains("Created effect ZORP_offload"));
}

}  // namespace
