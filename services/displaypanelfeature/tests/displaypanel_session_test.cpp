// The service's two entrances in one process: the interface methods, and the test commands as
// "dp.service" hands them to the session.

#include <binder/IServiceManager.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "DisplayPanelFeature.h"
#include "DisplayPanelInterface.h"
#include "Panel.h"

namespace {

using namespace ::vendor::nuvex::hardware::displaypanelfeature::V1_0::implementation;
using ::android::sp;
using ::android::Parcel;
using ::android::String16;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using Words = std::vector<int32_t>;

// The reply read as int32 words.
Words replyWords(const Parcel& reply) {
    Words w(reply.dataSize() / 4);
    if (!w.empty()) memcpy(w.data(), reply.data(), w.size() * 4);
    return w;
}

struct Command {
    uint32_t command;
    std::vector<int32_t> args;  // after the command number
    Words reply;
    int32_t result;
};

TEST(DisplayPanelSession, TestCommandRepliesRowByRow) {
    PanelDevice panel;
    sp<DisplayPanelSession> session = new DisplayPanelSession();
    const Command rows[] = {
        {6, {0}, {1}, 0},                     // get: the value
        {6, {1, 5, 6}, {0}, 0},               // set: the first value
        {6, {0}, {5}, 0},
        {6, {1}, {-22}, -22},                 // set without a value
        {5, {0}, {0x41, 0x53, 0x01}, 0},
        {1, {0}, {1, 1700, 1800, 1900}, 0},
        {15, {0}, {0}, 0},                    // no get request: switch default
        {15, {1, 1}, {0}, 0},
        {10, {1, 1}, {-1}, -1},               // in the set mask, yet no set request
        {28, {0}, {0}, 0},
        {28, {1, 1}, {0}, 0},
        {32, {1, 1}, {0}, 0},                 // beyond 27: never a bit of the masks
        {0xffffffffu, {0}, {0}, 0},
        {0xffffffffu, {1, 1}, {0}, 0},
        {6, {2}, {}, 0},                      // other direction: nothing
        {6, {}, {5}, 0},                      // no direction reads as 0
    };
    for (const Command& c : rows) {
        SCOPED_TRACE(::testing::Message() << c.command << " with " << c.args.size() << " args");
        Parcel data, reply;
        for (int32_t a : c.args) data.writeInt32(a);
        data.setDataPosition(0);
        EXPECT_EQ(c.result, session->notifyCallBack(c.command, &data, &reply));
        EXPECT_EQ(c.reply, replyWords(reply));
    }
    EXPECT_EQ(5u, display_driver::featureValue(6));

    // The panel strings, each zero-terminated, and nothing after them.
    Parcel data, reply;
    data.writeInt32(0);
    data.setDataPosition(0);
    EXPECT_EQ(0, session->notifyCallBack(9, &data, &reply));
    reply.setDataPosition(0);
    EXPECT_STREQ("NVX643A01", reply.readCString());
    EXPECT_STREQ("1080x2400 dsc 120hz", reply.readCString());
    EXPECT_EQ(0u, reply.dataAvail());
    display_driver::failRequest(DP_GET_PANEL_INFO, EIO);
    Parcel failed;
    data.setDataPosition(0);
    EXPECT_EQ(-1, session->notifyCallBack(9, &data, &failed));
    EXPECT_EQ((Words{-1}), replyWords(failed));
}

// However many values a set carries, its log lines are a few of them and one line of the rest;
// the answer and the driver's request are those of any set.
TEST(DisplayPanelSession, ASetOfManyValuesLogsAFewAndASummary) {
    const struct {
        uint32_t count;
        const char* summary;  // null: every value has its line
    } rows[] = {
        {3, nullptr},
        {16, nullptr},
        {17, ": 1 more not logged, [16] to [16]"},
        {1000000, ": 999984 more not logged, [16] to [999999]"},
    };
    // A one-value feature, and a rail, whose request carries its number beside the value.
    const struct {
        uint32_t command;
        const char* request;
        std::vector<uint8_t> block;
    } sets[] = {
        {6, "SetDisplayPanelFfl", {0xe8, 3, 0, 0}},
        {1, "SetDisplayPanelPower", {1, 0, 0, 0, 0xe8, 3, 0, 0}},
    };
    PanelDevice panel;
    sp<DisplayPanelSession> session = new DisplayPanelSession();
    for (const auto& r : rows) {
        for (const auto& set : sets) {
            SCOPED_TRACE(::testing::Message() << set.request << ", " << r.count << " values");
            panel.log.clear();
            Parcel data, reply;
            data.writeInt32(1);
            for (uint32_t i = 0; i < r.count; ++i) data.writeInt32(static_cast<int32_t>(1000 + i));
            data.setDataPosition(0);
            EXPECT_EQ(0, session->notifyCallBack(set.command, &data, &reply));
            EXPECT_EQ((Words{0}), replyWords(reply));
            EXPECT_EQ(set.block, panel.last().in);

            // The session's lines, then the request's, each with its values' first lines.
            const uint32_t logged = std::min<uint32_t>(r.count, 16);
            const std::string last = " dp_values[" + std::to_string(logged - 1) +
                                     "] = " + std::to_string(1000 + logged - 1) + " ";
            EXPECT_EQ(2 * logged, panel.count(" dp_values["));
            for (const std::string name : {"setFeatureValueForTest", set.request}) {
                EXPECT_EQ(1u, panel.count(name + last)) << name;
                const std::string summary = name + " dp_values" + (r.summary ? r.summary : ": ");
                EXPECT_EQ(r.summary ? 1u : 0u, panel.count(summary)) << name;
            }
            EXPECT_LE(panel.log.entries().size(), 2 * (16 + 1) + 4u);
        }
    }
}

TEST(DisplayPanelSession, HelpCommand) {
    PanelDevice panel;
    sp<DisplayPanelSession> session = new DisplayPanelSession();
    const struct {
        const char* option;  // null: no string at all
        int32_t status;
        size_t lines;
    } rows[] = {{"-h", 0, 29}, {"--help", 0, 29}, {"help", 0, 0}, {nullptr, ::android::NOT_ENOUGH_DATA, 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.option != nullptr ? r.option : "none");
        panel.log.clear();
        Parcel data, reply;
        if (r.option != nullptr) data.writeString16(String16(r.option));
        data.setDataPosition(0);
        EXPECT_EQ(r.status, session->notifyCallBack(0, &data, &reply));
        EXPECT_EQ((Words{r.status}), replyWords(reply));
        auto entries = panel.log.entries();
        ASSERT_EQ(1 + r.lines, entries.size());
        if (r.lines > 0) {
            EXPECT_EQ("Usage: vndservice [-h|--help]\n", entries[1].message);
            EXPECT_EQ("          vndservice call dp.service 6 i32 0.\n", entries.back().message);
        }
    }
}

TEST(DisplayPanelFeature, InterfaceMethodsAndTheDpService) {
    PanelDevice panel;
    sp<DisplayPanelFeature> feature = new DisplayPanelFeature();
    auto get = [&](uint32_t id, int32_t* result) {
        std::vector<uint32_t> got{99};
        EXPECT_TRUE(feature->getDisplayPanelFeatureValue(id, [&](int32_t r, const hidl_vec<uint32_t>& v) {
                               *result = r;
                               got = v;
                           }).isOk());
        return got;
    };
    auto info = [&](uint32_t id, int32_t* result) {
        std::vector<std::string> got;
        EXPECT_TRUE(feature->getDisplayPanelInfo(id, [&](int32_t r, const hidl_vec<hidl_string>& v) {
                               *result = r;
                               got.assign(v.begin(), v.end());
                           }).isOk());
        return got;
    };
    int32_t r = 0;
    EXPECT_EQ((std::vector<uint32_t>{1}), get(6, &r));
    EXPECT_EQ(0, r);
    EXPECT_TRUE(get(9, &r).empty());
    EXPECT_EQ(-1, r);
    EXPECT_EQ((std::vector<std::string>{""}), info(5, &r));
    EXPECT_EQ(-1, r);
    EXPECT_EQ((std::vector<std::string>{"NVX643A01", "1080x2400 dsc 120hz"}), info(9, &r));
    EXPECT_EQ(0, r);
    display_driver::failRequest(DP_GET_PANEL_INFO, EIO);
    EXPECT_EQ((std::vector<std::string>{""}), info(9, &r));
    EXPECT_EQ(-1, r);
    for (uint32_t id : {10u, 16u, 28u}) {
        EXPECT_EQ(-1, static_cast<int32_t>(feature->setDisplayPanelFeatureValue(id, {1})));
    }
    EXPECT_EQ(-22, static_cast<int32_t>(feature->setDisplayPanelFeatureValue(6, {})));
    EXPECT_EQ(0, static_cast<int32_t>(feature->setDisplayPanelFeatureValue(6, {3, 4})));
    EXPECT_EQ(3u, display_driver::featureValue(6));

    // A test command through "dp.service" reaches this feature's session.
    auto dp = ::android::defaultServiceManager()->checkService(String16("dp.service"));
    ASSERT_TRUE(dp != nullptr);
    Parcel data, reply;
    data.writeInt32(0);
    ASSERT_EQ(::android::OK, dp->transact(6, data, &reply));
    EXPECT_EQ((Words{3}), replyWords(reply));
    EXPECT_EQ(0u, panel.count("get dpservice error"));
}

}  // namespace
