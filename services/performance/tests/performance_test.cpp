/*
 * Tests the service class through its IPerformance interface, first on an object called directly
 * and at the end through registration and a proxy. Methods are held in case tables as lambdas
 * taking the interface, so the same row can drive a local object or a proxy. Methods that answer
 * by callback go through callText or callRequest, which turn the callback into a return value.
 * Node contents come from a TestRoot, and each loop that changes nodes makes a new one per case.
 */
#include "Performance.h"

#include <device/test_root.h>
#include <gtest/gtest.h>
#include <hidl/Loopback.h>
#include <log/log_capture.h>

#include <functional>
#include <string>

using namespace vendor::nuvex::hardware::performance::V1_0;
using namespace vendor::nuvex::hardware::performance::V1_0::implementation;
using ::android::sp;
using ::android::hardware::hidl_string;
using ::android::hardware::Return;

namespace {

using TextMethod =
    std::function<Return<void>(IPerformance&, std::function<void(const hidl_string&)>)>;
using RequestMethod =
    std::function<Return<void>(IPerformance&, std::function<void(const ProcReqHal&)>)>;

// Calls a text method and checks that the callback ran exactly once.
std::string callText(IPerformance& service, const TextMethod& method) {
    // A counter rather than a flag, so that a callback that never ran (0) and one that ran twice
    // (2) both fail.
    int calls = 0;
    std::string text;
    Return<void> ret = method(service, [&](const hidl_string& t) {
        ++calls;
        // Copied into a string of the test's own, because the argument is only lent for the
        // duration of the callback.
        text = t;
    });
    EXPECT_TRUE(ret.isOk());
    EXPECT_EQ(1, calls);
    return text;
}

// The same once-only check for methods that answer with a read instruction. If the callback never
// runs, the returned request is empty, so callers assert the item count before they index.
ProcReqHal callRequest(IPerformance& service, const RequestMethod& method) {
    int calls = 0;
    ProcReqHal request;
    Return<void> ret = method(service, [&](const ProcReqHal& r) {
        ++calls;
        request = r;
    });
    EXPECT_TRUE(ret.isOk());
    EXPECT_EQ(1, calls);
    return request;
}

// One reader that takes no argument and answers with its node's text. readIomonitorInfo does not
// fit this shape: it takes a name and reports failures as text, so it is tested separately.
struct TextCase {
    const char* name;
    const char* node;
    TextMethod method;
};

// The order matters: the wire test picks readSgeInfo as element 1.
const TextCase kTextCases[] = {
    {"readCpuTaskstats", "/proc/task_cpustats",
     [](IPerformance& s, auto cb) { return s.readCpuTaskstats(cb); }},
    {"readSgeInfo", "/proc/sgeinfo", [](IPerformance& s, auto cb) { return s.readSgeInfo(cb); }},
    {"getHICpuInfo", "/proc/vosk_healthinfo/cpu_info",
     [](IPerformance& s, auto cb) { return s.getHICpuInfo(cb); }},
};

// Takes each reader through a missing node, a readable one and a directory in its place. Both
// failures must still run the callback, with an empty text, so that the caller gets an answer.
TEST(PerformanceTest, TextReadersAnswerOnceOnEveryPath) {
    sp<IPerformance> service = new Performance();
    nuvex::log::LogCapture log(false);
    for (const TextCase& c : kTextCases) {
        SCOPED_TRACE(c.name);
        device::TestRoot root;
        EXPECT_EQ("", callText(*service, c.method));
        root.write(c.node, "line one\nline two\n");
        EXPECT_EQ("line one\nline two\n", callText(*service, c.method));
        // The file has to go first, as a directory cannot be made at a path that a file holds.
        root.remove(c.node);
        root.mkdirs(c.node);
        EXPECT_EQ("", callText(*service, c.method));
    }
    device::TestRoot root;
    TextMethod iomonitor = [](IPerformance& s, auto cb) { return s.readIomonitorInfo("Flow", cb); };
    EXPECT_EQ("NULL, NO SUCH PROC...", callText(*service, iomonitor));
    // The variable is pointed at a valid name. Its node is missing at first, which gives the open
    // error and not the name error, and once written it shows the newline added after "b".
    iomonitor = [](IPerformance& s, auto cb) { return s.readIomonitorInfo("daily", cb); };
    EXPECT_EQ("NULL, OPEN FILE ERROR...", callText(*service, iomonitor));
    root.write("/proc/IoMonitor/daily", "a\nb");
    EXPECT_EQ("a\nb\n", callText(*service, iomonitor));
}

// Each switch passes through three states: no node (-1), a writable node (0, with its digit in
// place), and a node that opens but refuses the byte (-1). The enable methods write "1" and the
// disable methods "0", in pairs on the same node.
TEST(PerformanceTest, SwitchesWriteTheirNodes) {
    struct Case {
        const char* name;
        std::function<Return<int32_t>(IPerformance&)> method;
        const char* node;
        const char* value;
    } cases[] = {
        {"enableMultiThreadOptimize", [](IPerformance& s) { return s.enableMultiThreadOptimize(); },
         "/proc/sys/kernel/cpu_multi_thread", "1"},
        {"disableMultiThreadOptimize",
         [](IPerformance& s) { return s.disableMultiThreadOptimize(); },
         "/proc/sys/kernel/cpu_multi_thread", "0"},
        {"enableTaskCpustats", [](IPerformance& s) { return s.enableTaskCpustats(); },
         "/proc/sys/kernel/task_cpustats_enable", "1"},
        {"disableTaskCpustats", [](IPerformance& s) { return s.disableTaskCpustats(); },
         "/proc/sys/kernel/task_cpustats_enable", "0"},
    };
    sp<IPerformance> service = new Performance();
    nuvex::log::LogCapture log(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device::TestRoot root;
        EXPECT_EQ(-1, static_cast<int32_t>(c.method(*service)));
        // Starts from a character that is neither digit, so the value read back can only come from
        // the call.
        root.write(c.node, "x");
        EXPECT_EQ(0, static_cast<int32_t>(c.method(*service)));
        EXPECT_EQ(c.value, root.read(c.node));
        // Made only after the successful write has been checked, since it makes later writes fail.
        // It ends with the iteration, so the next case can plant its node.
        device::FileSizeLimit full;
        EXPECT_EQ(-1, static_cast<int32_t>(c.method(*service)));
    }
}

// The instruction methods tell the caller what to read and how to split it, and their answers do
// not depend on node contents. Each row gives the node, the item count and the first key that a
// method must answer.
TEST(PerformanceTest, HealthInstructionsAreFixed) {
    struct Case {
        const char* name;
        RequestMethod method;
        const char* node;
        size_t count;
        const char* firstKey;
    } cases[] = {
        {"getHICpuLoading", [](IPerformance& s, auto cb) { return s.getHICpuLoading(cb); },
         "/proc/vosk_healthinfo/cpu_loading", 1, "cur_cpuloading"},
        {"getHIEmcdrvIowait", [](IPerformance& s, auto cb) { return s.getHIEmcdrvIowait(cb); },
         "/proc/vosk_healthinfo/emcdrv_iowait", 40, "emcdrv_iowait_low_thresh_ms"},
        {"getHIIowaitHung", [](IPerformance& s, auto cb) { return s.getHIIowaitHung(cb); },
         "/proc/vosk_healthinfo/iowait_hung", 2, "iowait_hung_cnt"},
        {"getHISchedLatency", [](IPerformance& s, auto cb) { return s.getHISchedLatency(cb); },
         "/proc/vosk_healthinfo/sched_latency", 11, "sched_low_thresh_ms"},
        {"getHIFsyncWait", [](IPerformance& s, auto cb) { return s.getHIFsyncWait(cb); },
         "/proc/vosk_healthinfo/fsync_wait", 11, "fsync_low_thresh_ms"},
        {"getHIIowait", [](IPerformance& s, auto cb) { return s.getHIIowait(cb); },
         "/proc/vosk_healthinfo/iowait", 11, "iowait_low_thresh_ms"},
        {"getHIUfsFeature", [](IPerformance& s, auto cb) { return s.getHIUfsFeature(cb); },
         "/proc/vosk_healthinfo/ufs_feature", 25, "hit"},
        {"getHIIonWait", [](IPerformance& s, auto cb) { return s.getHIIonWait(cb); },
         "/proc/vosk_healthinfo/ion_wait", 5, "total_ion_wait_h_cnt"},
        {"getHIAllocWait", [](IPerformance& s, auto cb) { return s.getHIAllocWait(cb); },
         "/proc/vosk_healthinfo/alloc_wait", 8, "total_alloc_wait_h_cnt"},
        {"getHIDState", [](IPerformance& s, auto cb) { return s.getHIDState(cb); },
         "/proc/vosk_healthinfo/dstate", 11, "dstate_low_thresh_ms"},
        {"getHIKswapdLoading", [](IPerformance& s, auto cb) { return s.getHIKswapdLoading(cb); },
         "/proc/vosk_healthinfo/kswapd_loading", 2, "critical"},
        {"getHIScmCall", [](IPerformance& s, auto cb) { return s.getHIScmCall(cb); },
         "/proc/vosk_healthinfo/scm_call", 11, "scmcall_low_thresh_ms"},
    };
    sp<IPerformance> service = new Performance();
    // No node is read: the answers are the same with or without a device.
    device::TestRoot root(/*withTree=*/true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcReqHal first = callRequest(*service, c.method);
        EXPECT_EQ(c.node, std::string(first.node));
        // Guards the indexing of item 0 and, with the matching check on the second answer, the
        // item loop below.
        ASSERT_EQ(c.count, first.items.size());
        EXPECT_EQ(c.firstKey, std::string(first.items[0].key));
        for (const ProcReqItemHal& item : first.items) EXPECT_EQ(":", std::string(item.separator));
        // A repeated call must give the same list. If an answer were built by adding to shared
        // state, the second one would be longer or different.
        ProcReqHal second = callRequest(*service, c.method);
        ASSERT_EQ(first.items.size(), second.items.size());
        for (size_t i = 0; i < first.items.size(); ++i) {
            EXPECT_EQ(std::string(first.items[i].key), std::string(second.items[i].key));
            EXPECT_EQ(first.items[i].flag, second.items[i].flag);
        }
    }
    // Row 0 is getHICpuLoading, so this relies on the table's order. Its single item has flag 0
    // and belongs to no HealthNode table, hence the check here.
    ProcReqHal cpu = callRequest(*service, cases[0].method);
    EXPECT_EQ(0, cpu.items[0].flag);
}

TEST(PerformanceTest, RegistersAndAnswersThroughTheWire) {
    device::TestRoot root(/*withTree=*/true);
    // Asserted, because the lookup and the proxy below have nothing to work on if registration
    // fails.
    ASSERT_EQ(::android::OK, registerPerformanceService());
    sp<IPerformance> registered = IPerformance::getService("default");
    ASSERT_NE(nullptr, registered.get());

    // Calls from here on go through this proxy rather than to the registered object, so arguments
    // and answers have to survive the trip.
    sp<IPerformance> proxy = ::android::hardware::details::loopbackProxy<IPerformance>(registered);
    ASSERT_NE(nullptr, proxy.get());
    EXPECT_EQ(0, static_cast<int32_t>(proxy->enableTaskCpustats()));
    EXPECT_EQ("1", root.read("/proc/sys/kernel/task_cpustats_enable"));
    root.write("/proc/sgeinfo", "sge_cnt:36\n");
    EXPECT_EQ("sge_cnt:36\n", callText(*proxy, kTextCases[1].method));
    // The longest of the instructions, with 40 items. Items 10 and 11 are neighbours with flags 0
    // and 1, so a list that arrived shifted by one would show in both key and flag.
    ProcReqHal emc =
        callRequest(*proxy, [](IPerformance& s, auto cb) { return s.getHIEmcdrvIowait(cb); });
    EXPECT_EQ("/proc/vosk_healthinfo/emcdrv_iowait", std::string(emc.node));
    ASSERT_EQ(40u, emc.items.size());
    EXPECT_EQ("emcdrv_iowait_fg_max_ms", std::string(emc.items[10].key));
    EXPECT_EQ(0, emc.items[10].flag);
    EXPECT_EQ("flashio_total_latency", std::string(emc.items[11].key));
    EXPECT_EQ(1, emc.items[11].flag);
}

}  // namespace
