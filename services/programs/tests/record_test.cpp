// The stand-in programs that write down what they served keep only their latest lines: a device
// runs for weeks, and its files must not grow with every call.

#include <device/test_root.h>
#include <gtest/gtest.h>
#include <hwtransport/testing/DeviceService.h>
#include <standin/record.h>
#include <vendor/display/postproc/1.0/IDisplayPostproc.h>
#include <vendor/nuvex/hardware/commondcs/1.0/ICommonDcsHalService.h>
#include <vendor/qti/esepowermanager/1.0/IEsePowerManager.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace hwtransport_testing;
using ::android::sp;
using ::vendor::display::postproc::V1_0::IDisplayPostproc;
using ::vendor::nuvex::hardware::commondcs::V1_0::ICommonDcsHalService;
using ::vendor::qti::esepowermanager::V1_0::IEsePowerManager;

// Makes call k; false when it did not go through.
using Call = std::function<bool(int k)>;

struct Recorder {
    DeviceProgram device;
    const char* file;                        // what it writes down
    std::function<Call()> open;              // a remote proxy of it, as a call maker
    std::function<std::string(int k)> line;  // what call k writes down
};

// Found by gtest when it prints a parameter. Without it, gtest would fall back to dumping the
// bytes of the struct.
void PrintTo(const Recorder& r, std::ostream* os) { *os << r.device.program; }

// Gives null both when nothing is registered under the name and when the service found lives in
// this process, since only a remote one shows that the started program answered.
template <typename I>
sp<I> remote(const std::string& instance) {
    sp<I> s = I::tryGetService(instance);
    return s != nullptr && s->isRemote() ? s : nullptr;
}

// One row per program. For k = 7 the expected lines are "getState 0", "20120 event id=7" and
// "svi:7". The open functions run inside the test, once the program is up, and a null result
// becomes an empty Call.
const Recorder kRecorders[] = {
    {{"vendor.qti.esepowermanager@1.0-service", IEsePowerManager::descriptor},
     "/data/vendor/esepowermanager/events",
     []() -> Call {
         sp<IEsePowerManager> s = remote<IEsePowerManager>("default");
         if (s == nullptr) return nullptr;
         // The lambda holds its own strong reference, which keeps the proxy alive after open has
         // returned.
         return [s](int k) { return k % 2 == 0 ? s->powerOff().isOk() : s->getState().isOk(); };
     },
     [](int k) { return k % 2 == 0 ? "powerOff 0" : "getState 0"; }},
    {{"commondcs_server", ICommonDcsHalService::descriptor, "commondcsservice"},
     "/data/commondcs/reports",
     []() -> Call {
         sp<ICommonDcsHalService> s = remote<ICommonDcsHalService>("commondcsservice");
         if (s == nullptr) return nullptr;
         return [s](int k) {
             return s->notifyMsgToCommonDcs({{"id", std::to_string(k)}}, "20120", "event").isOk();
         };
     },
     [](int k) { return "20120 event id=" + std::to_string(k); }},
    {{"vendor.display.postproc@1.0-service", IDisplayPostproc::descriptor},
     "/data/vendor/display/postproc_commands",
     []() -> Call {
         sp<IDisplayPostproc> s = remote<IDisplayPostproc>("default");
         if (s == nullptr) return nullptr;
         return [s](int k) {
             return s->sendPostprocCommand("svi:" + std::to_string(k), [](auto, auto) {}).isOk();
         };
     },
     [](int k) { return "svi:" + std::to_string(k); }},
};

class RecordingProgram : public ::testing::TestWithParam<Recorder> {};

TEST_P(RecordingProgram, KeepsItsLatestLinesOverThousandsOfCalls) {
    const Recorder& r = GetParam();
    device::TestRoot root(/*withTree=*/true);
    RunningProgram running(r.device, root.dir());
    // Has to come before open(), which looks the service up without waiting for it.
    ASSERT_TRUE(running.ready()) << running.err();
    Call call = r.open();
    ASSERT_TRUE(call);
    // Far more than the file holds.
    constexpr int kCalls = 8000;
    // Stops at the first failed call, because the comparison below counts back from exactly kCalls
    // lines.
    for (int k = 0; k < kCalls; ++k) ASSERT_TRUE(call(k)) << k;

    std::string text = root.read(r.file);
    EXPECT_LE(text.size(), standin::kRecordFileBytes);
    std::vector<std::string> kept;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) kept.push_back(line);
    // With nothing kept, the loop below would pass without comparing anything.
    ASSERT_FALSE(kept.empty()) << text.substr(0, 200);
    // The latest calls, whole and in order.
    for (size_t i = 0; i < kept.size(); ++i) {
        ASSERT_EQ(kept[i], r.line(kCalls - static_cast<int>(kept.size()) + static_cast<int>(i)))
            << i << " of " << kept.size();
    }
}

INSTANTIATE_TEST_SUITE_P(, RecordingProgram, ::testing::ValuesIn(kRecorders),
                         [](const ::testing::TestParamInfo<Recorder>& info) {
                             // Names each test after its program; by default gtest would number
                             // them 0, 1 and 2.
                             return testNameOf(info.param.device);
                         });

}  // namespace
