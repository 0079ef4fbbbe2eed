// The tuning service keeps what its clients registered only as long as they live, and once.

#include "Tqm.h"

#include <device/test_root.h>
#include <gtest/gtest.h>
#include <hwtransport/testing/DeviceService.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <vendor/murel/hardware/tqm/2.0/ITqm.h>

#include <string>
#include <vector>

namespace {

using namespace hwtransport_testing;
using ::android::sp;
using ::vendor::murel::hardware::tqm::V2_0::ITqm;
using ::vendor::murel::hardware::tqm::V2_0::implementation::Tqm;

// Overlapping matches count too, since the search goes on one character after each find.
size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(TqmProgram, RegistrationsAreKeptOnceAndEndWithTheClient) {
    device::TestRoot root(/*withTree=*/true);
    RunningProgram running({"vendor.murel.hardware.tqm@2.0-service", ITqm::descriptor}, root.dir());
    ASSERT_TRUE(running.ready()) << running.err();
    // A tuning change announced to the registered clients: how many it reached (-1: no answer).
    constexpr const char* kAnnounced = "announced update to ";
    auto announce = [&] {
        // The count is taken before the signal: the output keeps earlier announcements, and one
        // made quickly would otherwise be counted as old and waited for in vain.
        size_t before = occurrences(running.err(), kAnnounced);
        if (kill(running.pid(), SIGUSR1) != 0 ||
            !eventually([&] { return occurrences(running.err(), kAnnounced) > before; })) {
            return -1;
        }
        std::string err = running.err();
        // The last announcement is the new one; atoi stops at the blank after the number, so "100
        // clients" gives 100.
        return atoi(err.c_str() + err.rfind(kAnnounced) + strlen(kAnnounced));
    };

    const std::string errPath = root.host("/client.err");
    // 100 handles registered 20 times are 2000 calls but 100 distinct registrations, all under one
    // callbacks object.
    pid_t client = spawn({"tqm_test_client", "100", "20"}, errPath);
    ASSERT_GT(client, 0);
    // The client says so only after its last call, so the announcement below cannot come too
    // early.
    ASSERT_TRUE(eventually([&] {
        return readFile(errPath).find("registered") != std::string::npos;
    })) << readFile(errPath);
    EXPECT_EQ(announce(), 100);

    // Gone without unregistering.
    killAndReap(client);
    int reached = -1;
    // News of the death can arrive some time after the process ends, so announcements are repeated
    // until one reaches nobody.
    EXPECT_TRUE(eventually([&] { return (reached = announce()) == 0; })) << reached;
}

TEST(Tqm, KeepsTheSelectedTuningsOfItsLatestDevices) {
    sp<Tqm> tqm = new Tqm();
    constexpr uint32_t kDevices = 5000;
    for (uint32_t d = 1; d <= kDevices; ++d) {
        ASSERT_TRUE(tqm->selectTuning(d, {static_cast<uint8_t>(d), 1, 2, 3}).isOk());
    }
    // One selected again stays the newest.
    ASSERT_TRUE(tqm->selectTuning(kDevices - Tqm::kSelectedDevices + 1, {7}).isOk());
    // The loop left devices 4937 to 5000. Selecting 4937 again makes 4938 the oldest, so 5001
    // pushes out 4938, and 4937 stays with its new tuning.
    ASSERT_TRUE(tqm->selectTuning(kDevices + 1, {8}).isOk());
    EXPECT_EQ(tqm->observed().selected.size(), Tqm::kSelectedDevices);
    auto selected = [&](uint32_t device) {
        std::vector<uint8_t> tuning;
        EXPECT_TRUE(tqm->fetchSelectedTuning(
                           device, [&](const auto& t) { tuning.assign(t.begin(), t.end()); })
                        .isOk());
        return tuning;
    };
    EXPECT_EQ(selected(kDevices - Tqm::kSelectedDevices + 1), std::vector<uint8_t>{7});
    EXPECT_TRUE(selected(kDevices - Tqm::kSelectedDevices + 2).empty());
    // The cast keeps the low byte: 5000 becomes 136.
    EXPECT_EQ(selected(kDevices), (std::vector<uint8_t>{static_cast<uint8_t>(kDevices), 1, 2, 3}));
    EXPECT_EQ(selected(kDevices + 1), std::vector<uint8_t>{8});
    EXPECT_TRUE(selected(1).empty());
}

}  // namespace
