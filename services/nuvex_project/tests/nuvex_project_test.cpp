/*
 * Checks the service object both by direct calls and through a loopback proxy. Each test sets up
 * nodes under a device::TestRoot, which has to stay alive while the methods are called. serialId
 * serves the direct and the proxied cases alike, so both are held to exactly one callback per
 * call.
 */
#include <device/test_root.h>
#include <gtest/gtest.h>
#include <hidl/Loopback.h>
#include <log/log_capture.h>

#include <functional>
#include <string>

#include "NuvexProject.h"

using namespace vendor::nuvex::hardware::stability::nuvex_project::V1_0;
using namespace vendor::nuvex::hardware::stability::nuvex_project::V1_0::implementation;
using ::android::sp;
using ::android::hardware::hidl_string;
using ::android::hardware::Return;

namespace {

// Expects a call that succeeds and calls back exactly once, then gives the text it received.
std::string serialId(INuvexProject& service) {
    int calls = 0;
    std::string text;
    Return<void> ret = service.get_serial_ID([&](const hidl_string& t) {
        ++calls;
        // Copied into the local string, since the argument is only good for the length of the
        // callback.
        text = t;
    });
    EXPECT_TRUE(ret.isOk());
    EXPECT_EQ(1, calls);
    return text;
}

TEST(NuvexProjectTest, NumberMethodsReadTheirNodes) {
    struct Case {
        const char* name;
        std::function<Return<uint32_t>(INuvexProject&)> method;
        const char* node;
        const char* second;
    } cases[] = {
        {"get_project", [](INuvexProject& s) { return s.get_project(); },
         "/proc/nuvexVersion/prjName", "/proc/nuvexVersion/prjVersion"},
        {"get_pcb_version", [](INuvexProject& s) { return s.get_pcb_version(); },
         "/proc/nuvexVersion/pcbVersion", nullptr},
        {"get_operator_name", [](INuvexProject& s) { return s.get_operator_name(); },
         "/proc/nuvexVersion/operatorName", nullptr},
        {"get_rf_type", [](INuvexProject& s) { return s.get_rf_type(); },
         "/proc/nuvexVersion/RFType", "/proc/nuvexVersion/modemType"},
        {"get_eng_version", [](INuvexProject& s) { return s.get_eng_version(); },
         "/proc/nuvexVersion/engVersion", nullptr},
    };
    sp<INuvexProject> service = new NuvexProject();
    nuvex::log::LogCapture log(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each case starts without nodes, so the first call has nothing to open and
        // must answer all ones.
        device::TestRoot root;
        EXPECT_EQ(4294967295u, static_cast<uint32_t>(c.method(*service)));
        if (c.second != nullptr) {
            root.write(c.second, "7\n");
            EXPECT_EQ(7u, static_cast<uint32_t>(c.method(*service)));
        }
        // The second node still holds 7 here, so 12 proves that the first node wins.
        root.write(c.node, "12\n");
        EXPECT_EQ(12u, static_cast<uint32_t>(c.method(*service)));
        // The node opens but has no number: the answer is 0, not the 7 of the second node.
        root.write(c.node, "letters\n");
        EXPECT_EQ(0u, static_cast<uint32_t>(c.method(*service)));
    }
}

TEST(NuvexProjectTest, SerialAnswersOnceOnEveryPath) {
    sp<INuvexProject> service = new NuvexProject();
    device::TestRoot root;
    nuvex::log::LogCapture log(false);
    EXPECT_EQ(" ", serialId(*service));
    // An empty node does open, unlike the missing one above, yet has no word to replace the blank.
    root.write("/proc/nuvexVersion/serialID", "");
    EXPECT_EQ(" ", serialId(*service));
    root.write("/proc/nuvexVersion/serialID", "  8c1f2d7a second\n");
    EXPECT_EQ("8c1f2d7a", serialId(*service));
}

TEST(NuvexProjectTest, RegistersAndAnswersThroughTheWire) {
    device::TestRoot root(/*withTree=*/true);
    nuvex::log::LogCapture log(false);
    ASSERT_EQ(::android::OK, registerNuvexProjectService());
    sp<INuvexProject> registered = INuvexProject::getService("default");
    ASSERT_NE(nullptr, registered.get());

    sp<INuvexProject> proxy =
        ::android::hardware::details::loopbackProxy<INuvexProject>(registered);
    ASSERT_NE(nullptr, proxy.get());
    // This test writes no node itself, so 19065 and the serial below come from the tree the root
    // was built with.
    EXPECT_EQ(19065u, static_cast<uint32_t>(proxy->get_project()));
    EXPECT_EQ("8c1f2d7a", serialId(*proxy));
    root.remove("/proc/nuvexVersion");
    // The all-ones answer travels as 32 unsigned bits, the one-blank serial as one character.
    EXPECT_EQ(4294967295u, static_cast<uint32_t>(proxy->get_eng_version()));
    EXPECT_EQ(" ", serialId(*proxy));
}

}  // namespace
