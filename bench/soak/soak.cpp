// A soak of a running simulated device (scripts/run): drives every service's methods, and the
// device's own servers', first from this process for a number of calls per service, then from a
// number of short-lived client processes, and shows what each process keeps: its resident size,
// open descriptors and threads at the start and their change over each of the two phases.
//
// Each phase is measured in rounds, and a service is marked as growing from the levels of its
// resident size after them (verdict.h): only when its later rounds stay above every level it had
// before and both its floor and its slope rise each round past the limit and an allocator's step.
// What an allocator takes once, holds for reuse or gives back and takes again is not a trend;
// what a service keeps per call is, and so is what it keeps for each client that leaves: a round of
// clients holds enough of their calls (200 clients of 20 calls by default) that keeping the
// limit's bytes for each client's calls rises by two allocator steps a round, so that the limit
// decides, not the step. Before the start, rounds of warm-up calls and clients, many of them at
// once, let every service make what it makes once, every thread of its pool included.
//
//   NUVEX_ROOT=<device root> device_soak [--calls N] [--warmup N] [--clients N]
//       [--client-calls N] [--rounds N] [--limit KB] [--pids FILE] [--only SERVICE]
//
// --calls: calls per service from this process (default 10000); --warmup: calls per service in
// each warm-up round (default 1000; a round has up to 64 clients too, and rounds go on, at most
// 10, until one leaves no process with more threads or grown past the limit); --clients:
// short-lived client processes, each of which gets every service and makes --client-calls calls
// to it (defaults 1000 and 20); --rounds: the rounds each phase is measured in (default 5);
// --limit: the growth per 1,000 calls a service may show (default 64 kB); --pids: a list of the
// device's processes, "pid name" (and more words) a line, to name them and to show the ones no
// service names (scripts/run keeps one as <state>/pids, the service manager among them);
// --only: drives that service alone (by the name shown). Exit status 1 when a service grows,
// keeps descriptors or fails a call.

#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <device/test_support.h>
#include <hidl/HidlTransportSupport.h>
#include <hwtransport/ServiceManager.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vendor/display/postproc/1.0/IDisplayPostproc.h>
#include <vendor/murel/hardware/tqm/2.0/ITqm.h>
#include <vendor/nuvex/hardware/charger/1.0/ICharger.h>
#include <vendor/nuvex/hardware/commondcs/1.0/ICommonDcsHalService.h>
#include <vendor/nuvex/hardware/cryptoeng/1.0/ICryptoeng.h>
#include <vendor/nuvex/hardware/displaypanelfeature/1.0/IDisplayPanelFeature.h>
#include <vendor/nuvex/hardware/earprotection/1.0/IEarProtection.h>
#include <vendor/nuvex/hardware/eid/1.0/IEidDevice.h>
#include <vendor/nuvex/hardware/felica/1.0/IFelicaDevice.h>
#include <vendor/nuvex/hardware/mmdisplayfeature/1.0/IMMDisplayFeature.h>
#include <vendor/nuvex/hardware/nrms/nrmsHalService/1.0/INrmsHalService.h>
#include <vendor/nuvex/hardware/performance/1.0/IPerformance.h>
#include <vendor/nuvex/hardware/rpmh/1.0/IRpmh.h>
#include <vendor/nuvex/hardware/stability/nuvex_project/1.0/INuvexProject.h>
#include <vendor/nuvex/hardware/thermalmntcfg/1.0/IThermalMntCfg.h>
#include <vendor/nuvex/hardware/touch/1.0/INuvexTouch.h>
#include <vendor/nuvex/hardware/transfer/1.0/ITransfer.h>
#include <vendor/nuvex/hardware/transmessage/1.0/ITransmessge.h>
#include <vendor/qti/esepowermanager/1.0/IEsePowerManager.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "verdict.h"

extern char** environ;

namespace {

using ::android::sp;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::Return;
using Bytes = std::vector<uint8_t>;

namespace charger = ::vendor::nuvex::hardware::charger::V1_0;
namespace commondcs = ::vendor::nuvex::hardware::commondcs::V1_0;
namespace cryptoeng = ::vendor::nuvex::hardware::cryptoeng::V1_0;
namespace displaypanel = ::vendor::nuvex::hardware::displaypanelfeature::V1_0;
namespace earprotection = ::vendor::nuvex::hardware::earprotection::V1_0;
namespace eid = ::vendor::nuvex::hardware::eid::V1_0;
namespace ese = ::vendor::qti::esepowermanager::V1_0;
namespace felica = ::vendor::nuvex::hardware::felica::V1_0;
namespace mmdisplay = ::vendor::nuvex::hardware::mmdisplayfeature::V1_0;
namespace nrms = ::vendor::nuvex::hardware::nrms::nrmsHalService::V1_0;
namespace performance = ::vendor::nuvex::hardware::performance::V1_0;
namespace postproc = ::vendor::display::postproc::V1_0;
namespace project = ::vendor::nuvex::hardware::stability::nuvex_project::V1_0;
namespace rpmh = ::vendor::nuvex::hardware::rpmh::V1_0;
namespace thermal = ::vendor::nuvex::hardware::thermalmntcfg::V1_0;
namespace touch = ::vendor::nuvex::hardware::touch::V1_0;
namespace tqm = ::vendor::murel::hardware::tqm::V2_0;
namespace transfer = ::vendor::nuvex::hardware::transfer::V1_0;
namespace transmessage = ::vendor::nuvex::hardware::transmessage::V1_0;

// The soak's usage record of the transmessage service.
constexpr const char* kUsageRecord = "/mnt/vendor/voskreserve/media/log/usage/soak.txt";
constexpr const char* kSoakDir = "/data/vendor/soak";

// Results are not looked at: only whether the call went through.
const auto ignore = [](auto&&...) {};

template <typename T>
bool ok(const Return<T>& r) {
    return r.isOk();
}

// Makes call k of a service (its calls in turn); false when the call did not go through.
using Caller = std::function<bool(size_t k)>;

// One call of a service's table, given how many times the table was gone through before, for
// the calls whose arguments change from turn to turn.
template <typename I>
using Call = std::function<bool(I& service, size_t turn)>;

struct Service {
    std::string name;
    std::string descriptor;
    std::string instance;
    std::function<Caller()> open;  // null when the service is not registered
};

// A service reached through its proxy (a local implementation is not wanted), its calls made in
// turn.
template <typename I>
Service hidl(std::string name, std::string instance, std::vector<Call<I>> calls) {
    auto open = [instance, calls]() -> Caller {
        sp<I> s = I::tryGetService(instance);
        if (s == nullptr || !s->isRemote()) return nullptr;
        return [s, calls](size_t k) { return calls[k % calls.size()](*s, k / calls.size()); };
    };
    return {std::move(name), I::descriptor, instance, std::move(open)};
}

// An object a client keeps for its life, the same one for every call (never destroyed: a
// client's last calls may still hold it as the process ends).
template <typename T>
const sp<T>& kept() {
    static const sp<T>* object = new sp<T>(new T());
    return *object;
}

Bytes le(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

Bytes withPayload(Bytes head, size_t size, uint8_t fill) {
    head.resize(head.size() + size, fill);
    return head;
}

struct TransferApp : transfer::ITransferCallback {
    Return<bool> callbackToClient(const hidl_string&) override { return true; }
};

struct TuningClient : tqm::ITqmCallbacks {
    Return<void> onZorpParamUpdate(const hidl_vec<uint8_t>&) override { return {}; }
};

// A client's token for the eSE power manager.
struct Token : ::android::hidl::base::V1_0::IBase {};

// The display panel's vendor-binder service, looked up once per client, as the shell tool does.
const sp<::android::IBinder>& dpService() {
    static const sp<::android::IBinder>* dp = new sp<::android::IBinder>(
        ::android::defaultServiceManager()->checkService(::android::String16("dp.service")));
    return *dp;
}

// A command of the display panel's vendor-binder service and the words that follow it.
bool dpCall(uint32_t command, std::vector<int32_t> words) {
    const sp<::android::IBinder>& dp = dpService();
    if (dp == nullptr) return false;
    ::android::Parcel data, reply;
    for (int32_t w : words) data.writeInt32(w);
    return dp->transact(command, data, &reply) == ::android::OK;
}

// Commands the crypto engine answers itself (secure type, wipe, verifications, one timing
// round) and commands for its trusted application, one with a large payload.
std::vector<Bytes> cryptoCommands() {
    std::vector<Bytes> commands = {
        le(54),
        withPayload({0, 0, 0, 7}, 16, 's'),
        le(53),
        le(11),
        le(52),
        le(1),
        le(10),
        withPayload({0, 0, 0, 8}, 4096, 'l'),
        withPayload(le(222), 16, 0),
    };
    commands.back().insert(commands.back().end(), {1, 0, 0, 0});
    return commands;
}

const Bytes& small() {
    static const Bytes* b = new Bytes(64, 0x5a);
    return *b;
}
const Bytes& large() {
    static const Bytes* b = new Bytes(64 * 1024, 0x0f);
    return *b;
}

std::string soakFile(size_t turn) {
    return std::string(kSoakDir) + "/file" + std::to_string(turn % 4);
}

// The services of the device, the device's own servers among them, and the calls each gets.
std::vector<Service> services() {
    using P = performance::IPerformance;
    using N = nrms::INrmsHalService;
    using R = rpmh::IRpmh;
    using T = thermal::IThermalMntCfg;
    using C = charger::ICharger;
    using D = displaypanel::IDisplayPanelFeature;
    using M = mmdisplay::IMMDisplayFeature;
    using E = eid::IEidDevice;
    using F = felica::IFelicaDevice;
    using X = transmessage::ITransmessge;
    using Q = tqm::ITqm;
    static const std::vector<Bytes> kCrypto = cryptoCommands();
    const int32_t me = getpid();
    auto cluster = [](size_t turn) { return static_cast<int32_t>(turn % 3); };
    return {
        hidl<P>("performance", "default",
                {
                    [](P& s, size_t) { return ok(s.enableMultiThreadOptimize()); },
                    [](P& s, size_t) { return ok(s.disableMultiThreadOptimize()); },
                    [](P& s, size_t) { return ok(s.enableTaskCpustats()); },
                    [](P& s, size_t) { return ok(s.disableTaskCpustats()); },
                    [](P& s, size_t) { return ok(s.readCpuTaskstats(ignore)); },
                    [](P& s, size_t) { return ok(s.readSgeInfo(ignore)); },
                    [](P& s, size_t) { return ok(s.readIomonitorInfo("daily", ignore)); },
                    [](P& s, size_t) { return ok(s.getHICpuLoading(ignore)); },
                    [](P& s, size_t) { return ok(s.getHIEmcdrvIowait(ignore)); },
                    [](P& s, size_t) { return ok(s.getHIIowaitHung(ignore)); },
                    [](P& s, size_t) { return ok(s.getHISchedLatency(ignore)); },
                    [](P& s, size_t) { return ok(s.getHIFsyncWait(ignore)); },
                    [](P& s, size_t) { return ok(s.getHIIowait(ignore)); },
                    [](P& s, size_t) { return ok(s.getHIUfsFeature(ignore)); },
                    [](P& s, size_t) { return ok(s.getHIIonWait(ignore)); },
                    [](P& s, size_t) { return ok(s.getHIAllocWait(ignore)); },
                    [](P& s, size_t) { return ok(s.getHIDState(ignore)); },
                    [](P& s, size_t) { return ok(s.getHIKswapdLoading(ignore)); },
                    [](P& s, size_t) { return ok(s.getHIScmCall(ignore)); },
                    [](P& s, size_t) { return ok(s.getHICpuInfo(ignore)); },
                }),
        hidl<N>(
            "nrms", "default",
            {
                [=](N& s, size_t t) { return ok(s.nrmsReadDdrAvailFreq(cluster(t), ignore)); },
                [](N& s, size_t) { return ok(s.nrmsReadGpuFreq(3, ignore)); },
                [](N& s, size_t) { return ok(s.nrmsWriteSlideBoost("0")); },
                [](N& s, size_t) { return ok(s.nrmsWriteInputBoostFreq("0")); },
                [](N& s, size_t) { return ok(s.nrmsWriteSchedtunePreferIdle("0")); },
                [](N& s, size_t) { return ok(s.nrmsWriteHwmonHystOpt("0")); },
                [](N& s, size_t) { return ok(s.nrmsWriteFpsgo("0")); },
                [=](N& s, size_t t) { return ok(s.nrmsWriteCpuLlccLatMax(cluster(t), "0")); },
                [=](N& s, size_t t) { return ok(s.nrmsWriteLlccDdrLatMax(cluster(t), "0")); },
                [=](N& s, size_t t) { return ok(s.nrmsWriteCpuL3LatMax(cluster(t), "0")); },
                [=](N& s, size_t t) { return ok(s.nrmsWriteCpuDdrLatfloorMin(cluster(t), "0")); },
                [=](N& s, size_t t) { return ok(s.nrmsWriteCpuDdrLatfloorMax(cluster(t), "0")); },
                [](N& s, size_t) { return ok(s.nrmsWriteLowPowerMode("0")); },
                [](N& s, size_t) { return ok(s.nrmsWriteSchedtuneColocate("0")); },
            }),
        hidl<R>("rpmh", "default",
                {
                    [](R& s, size_t) { return ok(s.getRpmStats(ignore)); },
                    [](R& s, size_t) { return ok(s.getRpmMasterStats(ignore)); },
                    [](R& s, size_t) { return ok(s.getMpssStastics(ignore)); },
                    [](R& s, size_t) { return ok(s.getKernelWakelockTime(ignore)); },
                    [](R& s, size_t) { return ok(s.getKernelWakelockSource(ignore)); },
                    [](R& s, size_t) { return ok(s.getAPWakelockSource(ignore)); },
                    [](R& s, size_t) { return ok(s.getWakeStasticsReset(ignore)); },
                    [](R& s, size_t) { return ok(s.getModemInfo(ignore)); },
                    [](R& s, size_t) { return ok(s.getWcnInfo(ignore)); },
                    [](R& s, size_t) {
                        return ok(s.getProcInfo("/proc/rpmh_modem/sleepinfo", ignore));
                    },
                }),
        hidl<T>("thermalmntcfg", "default",
                {
                    [](T& s, size_t) { return ok(s.getThermalCfg(ignore)); },
                    [](T& s, size_t) { return ok(s.getPmtCfg(ignore)); },
                    [](T& s, size_t) { return ok(s.getCameraStatus()); },
                }),
        hidl<C>("charger", "default",
                {
                    [](C& s, size_t) { return ok(s.getPsyUsbOnline()); },
                    [](C& s, size_t) { return ok(s.getPsyUsbStatus()); },
                    [](C& s, size_t) { return ok(s.getPsyAcOnline()); },
                    [](C& s, size_t) { return ok(s.getPsyPcPortOnline()); },
                    [](C& s, size_t) { return ok(s.getPsyBatteryStatus(ignore)); },
                    [](C& s, size_t) { return ok(s.getPsyBatteryTemp()); },
                    [](C& s, size_t) { return ok(s.getPsyBatteryCurrentNow()); },
                    [](C& s, size_t) { return ok(s.getPsyBatteryShortStatus()); },
                    [](C& s, size_t) { return ok(s.getPsyBatteryShortFeature()); },
                    [](C& s, size_t) { return ok(s.getPsyBatteryRm()); },
                    [](C& s, size_t) { return ok(s.getPsyBatteryFcc()); },
                    [](C& s, size_t) { return ok(s.setChargerCycle("0")); },
                    [](C& s, size_t) { return ok(s.getChargerCriticalLog()); },
                    [](C& s, size_t) { return ok(s.setChargerCriticalLog("0")); },
                    [](C& s, size_t) { return ok(s.getChargerCoolDown()); },
                    [](C& s, size_t) { return ok(s.setChargerCoolDown("0")); },
                    [](C& s, size_t) { return ok(s.VolDividerIcWorkModeSet("0")); },
                    [](C& s, size_t) { return ok(s.healthd_update_ui_soc_decimal(ignore)); },
                }),
        hidl<touch::INuvexTouch>(
            "touch", "default",
            {
                [](touch::INuvexTouch& s, size_t) { return ok(s.initialize()); },
                [](touch::INuvexTouch& s, size_t) {
                    return ok(s.touchWriteNodeFile(0, 41, "5000"));
                },
                [](touch::INuvexTouch& s, size_t) {
                    return ok(s.touchReadNodeFile(0, 41, ignore));
                },
                [](touch::INuvexTouch& s, size_t) { return ok(s.isTouchNodeSupport(0, 41)); },
            }),
        // Its commands through the vendor binder too, as the shell tool sends them.
        hidl<D>("displaypanelfeature", "default",
                {
                    [](D& s, size_t) { return ok(s.getDisplayPanelFeatureValue(8, ignore)); },
                    [](D& s, size_t) { return ok(s.setDisplayPanelFeatureValue(8, {700})); },
                    [](D& s, size_t) { return ok(s.getDisplayPanelInfo(9, ignore)); },
                    [](D&, size_t) { return dpCall(8, {0}); },
                    [](D&, size_t) {
                        return dpCall(6, {1, 1});
                    },
                }),
        hidl<M>("mmdisplay", "default",
                {
                    [](M& s, size_t) { return ok(s.getFeatureOn(0x40000)); },
                    [=](M& s, size_t t) { return ok(s.setFeatureValue(0x40001, me, t % 2 == 0)); },
                    [](M& s, size_t) { return ok(s.getFeatureOn(0x20000)); },
                    // Switches LTM, a command to the post-processing service each time.
                    [=](M& s, size_t t) { return ok(s.setFeatureValue(0x20002, me, t % 2 == 0)); },
                }),
        hidl<cryptoeng::ICryptoeng>("cryptoeng", "default",
                                    {
                                        [](cryptoeng::ICryptoeng& s, size_t t) {
                                            return ok(s.cryptoeng_invoke_command(
                                                kCrypto[t % kCrypto.size()], ignore));
                                        },
                                    }),
        hidl<E>(
            "eid", "default",
            {
                [](E& s, size_t) { return ok(s.haseIDCertificate()); },
                [](E& s, size_t) { return ok(s.snap(ignore)); },
                [](E& s, size_t t) {
                    return ok(s.encrypt(t % 2 == 0 ? large() : small(), 1, ignore));
                },
                [](E& s, size_t) { return ok(s.csr(ignore)); },
                [](E& s, size_t t) { return ok(s.write(t % 2 == 0 ? large() : small(), ignore)); },
                [](E& s, size_t) { return ok(s.geteIDState()); },
                [](E& s, size_t) { return ok(s.geteIDInfo(ignore)); },
                [](E& s, size_t) { return ok(s.begin(small(), ignore)); },
                [](E& s, size_t) { return ok(s.finish(1, 2, ignore)); },
                [](E& s, size_t) { return ok(s.abort(1)); },
                [](E& s, size_t) { return ok(s.geteIDIDCard(7, ignore)); },
                [](E& s, size_t) { return ok(s.sign_by_tui(small(), ignore)); },
            }),
        hidl<F>("felica", "voskStor1",
                {
                    [](F& s, size_t) { return ok(s.getFelicaLockStatus(ignore)); },
                    [](F& s, size_t t) { return ok(s.setFelicaLockStatus(t % 2 == 0)); },
                    [](F& s, size_t) { return ok(s.getFelicaLockKey(ignore)); },
                    [](F& s, size_t) { return ok(s.setFelicaLockKey(Bytes(16, 0x42))); },
                    [](F& s, size_t) { return ok(s.eraseFelicaLockData()); },
                    [](F& s, size_t) { return ok(s.voskEngineer_NxpPnscrSpc(ignore)); },
                    [](F& s, size_t) { return ok(s.voskEngineer_NxpPnscrEse_3(ignore)); },
                }),
        hidl<X>(
            "transmessage", "default",
            {
                [](X& s, size_t) { return ok(s.makeDir(kSoakDir)); },
                [](X& s, size_t t) {
                    return ok(s.saveVoskFile(4, soakFile(t), 0, false, 512, Bytes(512, 'd')));
                },
                [](X& s, size_t t) { return ok(s.readVoskFile(soakFile(t), 0, 256, ignore)); },
                [](X& s, size_t t) { return ok(s.getFileSize(soakFile(t))); },
                [](X& s, size_t) { return ok(s.achieveFileListName(kSoakDir, ignore)); },
                [](X& s, size_t) {
                    return ok(s.saveVoskUsageRecords(1008, "soak.txt", "soak record", true));
                },
                [](X& s, size_t) { return ok(s.readVoskUsageRecords(1008, "soak.txt", ignore)); },
                [](X& s, size_t t) { return ok(s.deleteFile(soakFile(t))); },
                // The record grows by design up to its rotation at 768 kB, and is read whole:
                // kept short, so that only what the calls keep is seen.
                [](X& s, size_t) { return ok(s.deleteFile(kUsageRecord)); },
            }),
        hidl<project::INuvexProject>(
            "nuvex_project", "default",
            {
                [](project::INuvexProject& s, size_t) { return ok(s.get_project()); },
                [](project::INuvexProject& s, size_t) { return ok(s.get_pcb_version()); },
                [](project::INuvexProject& s, size_t) { return ok(s.get_serial_ID(ignore)); },
                [](project::INuvexProject& s, size_t) { return ok(s.get_operator_name()); },
                [](project::INuvexProject& s, size_t) { return ok(s.get_rf_type()); },
                [](project::INuvexProject& s, size_t) { return ok(s.get_eng_version()); },
            }),
        // The same callback object again and again, as an app that registers on every start of
        // an activity would.
        hidl<transfer::ITransfer>(
            "transfer", "ATMWiFiHidlServer",
            {
                [](transfer::ITransfer& s, size_t) {
                    return ok(s.setCallback(kept<TransferApp>()));
                },
                [](transfer::ITransfer& s, size_t) { return ok(s.sendToServer("soak")); },
            }),
        hidl<earprotection::IEarProtection>(
            "earprotection", "default",
            {
                [](earprotection::IEarProtection& s, size_t) { return ok(s.openDev()); },
                [](earprotection::IEarProtection& s, size_t) { return ok(s.startStream()); },
                [](earprotection::IEarProtection& s, size_t) { return ok(s.getBufferSize()); },
                [](earprotection::IEarProtection& s, size_t) {
                    return ok(s.readStream(1024, ignore));
                },
                [](earprotection::IEarProtection& s, size_t) { return ok(s.stopStream()); },
                // Again, without a close.
                [](earprotection::IEarProtection& s, size_t) { return ok(s.openDev()); },
                [](earprotection::IEarProtection& s, size_t) { return ok(s.closeDev()); },
            }),
        // The device's own servers, which the services above call too.
        hidl<postproc::IDisplayPostproc>(
            "postproc", "default",
            {
                [](postproc::IDisplayPostproc& s, size_t) {
                    return ok(s.sendPostprocCommand("Ltm:On:Primary:Auto", ignore));
                },
                [](postproc::IDisplayPostproc& s, size_t) {
                    return ok(s.sendPostprocCommand("Ltm:Off:Primary", ignore));
                },
            }),
        hidl<Q>("tqm", "default",
                {
                    [](Q& s, size_t t) {
                        return ok(s.registerEffectClient(kept<TuningClient>(), 1, t % 4));
                    },
                    // Every other registration stays, for the client's end.
                    [](Q& s, size_t t) {
                        return t % 2 == 0
                                   ? ok(s.unregisterEffectClient(kept<TuningClient>(), 1, t % 4))
                                   : ok(s.fetchIntParameter(0x53504B4D));
                    },
                    [](Q& s, size_t t) { return ok(s.fetchStoredParams(t % 2 == 0, 1, ignore)); },
                    [](Q& s, size_t) { return ok(s.fetchParameter(le(0x0A000000), ignore)); },
                    [](Q& s, size_t) { return ok(s.fetchProfileName(0, ignore)); },
                    [](Q& s, size_t) { return ok(s.fetchTuningListLength(0)); },
                    [](Q& s, size_t) { return ok(s.fetchTuningList(0, ignore)); },
                    [](Q& s, size_t t) {
                        return ok(s.selectTuning(t % 96, {1, 2, 3}));
                    },
                    [](Q& s, size_t t) { return ok(s.fetchSelectedTuning(t % 96, ignore)); },
                    [](Q& s, size_t) { return ok(s.notifyDevice(8)); },
                    [](Q& s, size_t) { return ok(s.notifyChannelCount(2)); },
                    [](Q& s, size_t) { return ok(s.fetchIntParameter(0x44544656)); },
                }),
        hidl<ese::IEsePowerManager>(
            "esepowermanager", "default",
            {
                [](ese::IEsePowerManager& s, size_t) { return ok(s.getState()); },
                [](ese::IEsePowerManager& s, size_t) { return ok(s.powerOn(kept<Token>())); },
                [](ese::IEsePowerManager& s, size_t) { return ok(s.powerOff()); },
            }),
        hidl<commondcs::ICommonDcsHalService>(
            "commondcs", "commondcsservice",
            {
                [](commondcs::ICommonDcsHalService& s, size_t t) {
                    return ok(
                        s.notifyMsgToCommonDcs({{"cryptoeng_id_ret", std::to_string(t) + ":0"}},
                                               "20120", "cryptoeng_event"));
                },
            }),
        {"vndservicemanager", ::android::vndbinder::kManagerDescriptor,
         ::android::vndbinder::kManagerInstance,
         []() -> Caller {
             sp<::android::IServiceManager> sm = ::android::defaultServiceManager();
             return [sm](size_t k) {
                 if (k % 2 == 0)
                     return sm->checkService(::android::String16("dp.service")) != nullptr;
                 return !sm->listServices().empty();
             };
         }},
    };
}

struct Options {
    size_t calls = 10000;
    size_t warmup = 1000;
    size_t clients = 1000;
    size_t clientCalls = 20;
    size_t rounds = 5;
    double limitKb = 64;
    std::string pids;
    std::string only;
};

bool parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        char* end = nullptr;
        double number = strtod(value, &end);
        bool numeric = end != value && *end == '\0' && number >= 0;
        if (flag == "--pids") {
            o->pids = value;
        } else if (flag == "--only") {
            o->only = value;
        } else if (!numeric) {
            return false;
        } else if (flag == "--calls") {
            o->calls = static_cast<size_t>(number);
        } else if (flag == "--warmup") {
            o->warmup = static_cast<size_t>(number);
        } else if (flag == "--clients") {
            o->clients = static_cast<size_t>(number);
        } else if (flag == "--client-calls") {
            o->clientCalls = static_cast<size_t>(number);
        } else if (flag == "--rounds" && number >= 1) {
            o->rounds = static_cast<size_t>(number);
        } else if (flag == "--limit") {
            o->limitKb = number;
        } else {
            return false;
        }
    }
    return true;
}

// A short-lived client: every service (or the one named) gets `calls` calls, then the process
// ends. Answers the number of calls that did not go through.
int runClient(size_t calls, const std::string& only) {
    size_t failed = 0;
    for (const Service& s : services()) {
        if (!only.empty() && s.name != only) continue;
        Caller call = s.open();
        if (!call) continue;
        for (size_t k = 0; k < calls; ++k) failed += !call(k);
    }
    return failed == 0 ? 0 : 1;
}

// Runs `count` clients, atOnce at a time, each one that ends making room for the next; answers
// how many failed.
size_t runClients(size_t count, size_t calls, std::string only, size_t atOnce) {
    std::string self = "/proc/self/exe";
    std::string callsText = std::to_string(calls);
    size_t failed = 0;
    std::set<pid_t> running;
    for (size_t started = 0; started < count || !running.empty();) {
        if (started < count && running.size() < atOnce) {
            ++started;
            char* argv[] = {const_cast<char*>("device_soak"), const_cast<char*>("--client"),
                            callsText.data(), only.data(), nullptr};
            pid_t pid = -1;
            if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) != 0) {
                ++failed;
            } else {
                running.insert(pid);
            }
            continue;
        }
        int status = 0;
        const pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0 && errno == EINTR) continue;
        if (pid < 0) {
            // None left to wait for: those counted as running are lost.
            failed += running.size();
            break;
        }
        if (running.erase(pid) == 0) continue;
        failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    return failed;
}

// One process shown: a driven service, or a further one of the device.
struct Process {
    Process(std::string n, pid_t p) : name(std::move(n)), pid(p) {}
    std::string name;
    pid_t pid = 0;
    Caller call;
    size_t failed = 0;
    device::ProcessUsage start;
    // What it held after each round of a phase: [0] the calls, [1] the clients.
    std::vector<device::ProcessUsage> rounds[2];
};

// What this run looks at, and what it found.
struct Soak {
    Options o;
    std::vector<Process> shown;
    size_t clientsFailed = 0;
    int warmupRounds = 0;
    std::string moving;  // what the latest warm-up round that changed a process changed
    bool settled = false;
};

// Finds the processes to show: the services driven, then the further ones the service manager
// or the pids file names. False when no service manager answers.
bool connect(Soak& s) {
    std::vector<hwtransport::ServiceInfo> listed;
    if (hwtransport::listServices(&listed) != ::android::OK) return false;
    std::map<pid_t, std::string> named;
    if (!s.o.pids.empty()) {
        std::ifstream list(s.o.pids);
        for (std::string line; std::getline(list, line);) {
            std::istringstream words(line);
            pid_t pid;
            std::string name;
            if (words >> pid >> name) named[pid] = name;
        }
    }
    std::map<pid_t, bool> known;
    for (const Service& service : services()) {
        if (!s.o.only.empty() && service.name != s.o.only) continue;
        Process p(service.name, 0);
        for (const auto& l : listed) {
            if (l.descriptor == service.descriptor && l.instance == service.instance) p.pid = l.pid;
        }
        if (p.pid > 0) p.call = service.open();
        if (!p.call) {
            printf("%s is not registered: not driven\n", service.name.c_str());
            continue;
        }
        known[p.pid] = true;
        s.shown.push_back(std::move(p));
    }
    for (const auto& l : listed) {
        if (known.count(l.pid) != 0) continue;
        known[l.pid] = true;
        s.shown.emplace_back(named.count(l.pid) != 0 ? named[l.pid] : l.descriptor, l.pid);
    }
    for (const auto& [pid, name] : named) {
        if (known.count(pid) == 0) s.shown.emplace_back(name, pid);
    }
    return true;
}

void callEach(Soak& s, size_t n) {
    for (Process& p : s.shown) {
        if (!p.call) continue;
        for (size_t k = 0; k < n; ++k) p.failed += !p.call(k);
    }
}

// Descriptors of departed clients' connections close as each process notices its peer gone:
// what each process holds, once none holds more descriptors than `most` allows (or the bound
// passes).
std::map<pid_t, device::ProcessUsage> settledUsage(
    const Soak& s, const std::function<long(const Process&)>& most) {
    std::map<pid_t, device::ProcessUsage> now;
    device::eventually([&] {
        bool all = true;
        for (const Process& p : s.shown) {
            now[p.pid] = device::processUsage(p.pid);
            all = all && now[p.pid].fds <= most(p);
        }
        return all;
    });
    return now;
}

// Rounds of calls from this process and of many clients at once, until a round leaves no
// process with more threads or grown past the limit. What a service makes once, every thread its
// pool may start included, is then made before the start; a service that keeps growing still
// grows after it.
void warmUp(Soak& s) {
    const Options& o = s.o;
    const size_t clients = std::min<size_t>(o.clients, 64);
    // First each service alone from many clients at once: the calls that make its pool start
    // another thread come together only there.
    for (const Process& p : s.shown) {
        if (!p.call || clients == 0) continue;
        s.clientsFailed += runClients(32, o.clientCalls, p.name, /*atOnce=*/32);
    }
    while (s.warmupRounds < 10) {
        ++s.warmupRounds;
        std::map<pid_t, device::ProcessUsage> before;
        for (const Process& p : s.shown) before[p.pid] = device::processUsage(p.pid);
        callEach(s, o.warmup);
        s.clientsFailed += runClients(clients, o.clientCalls, o.only, /*atOnce=*/32);
        const double allowedKb =
            o.limitKb * static_cast<double>(o.warmup + clients * o.clientCalls) / 1000.0;
        std::string still;
        for (const Process& p : s.shown) {
            const device::ProcessUsage now = device::processUsage(p.pid);
            const device::ProcessUsage& was = before[p.pid];
            if (now.threads > was.threads) {
                still += " " + p.name + " (threads " + std::to_string(was.threads) + " to " +
                         std::to_string(now.threads) + ")";
            } else if (static_cast<double>(now.rssKb - was.rssKb) > allowedKb) {
                still += " " + p.name + " (+" + std::to_string(now.rssKb - was.rssKb) + " kB)";
            }
        }
        s.settled = still.empty();
        if (s.settled) return;
        s.moving = still;
    }
}

// The two phases, each in rounds: calls from this process, then short-lived clients. Before the
// start and after each round of clients, the descriptors of departed clients are let close.
void measure(Soak& s) {
    const Options& o = s.o;
    // Until two looks in a row, a moment apart, find the same descriptors in every process.
    std::map<pid_t, device::ProcessUsage> was;
    for (int tries = 0; tries < 100; ++tries) {
        std::map<pid_t, device::ProcessUsage> now;
        bool same = !was.empty();
        for (const Process& p : s.shown) {
            now[p.pid] = device::processUsage(p.pid);
            same = same && was[p.pid].fds == now[p.pid].fds;
        }
        was = now;
        if (same) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (Process& p : s.shown) p.start = was.at(p.pid);
    for (size_t r = 0; r < o.rounds; ++r) {
        callEach(s, o.calls / o.rounds);
        for (Process& p : s.shown) p.rounds[0].push_back(device::processUsage(p.pid));
    }
    for (size_t r = 0; r < o.rounds; ++r) {
        const size_t clients = o.clients * (r + 1) / o.rounds - o.clients * r / o.rounds;
        s.clientsFailed += runClients(clients, o.clientCalls, o.only, /*atOnce=*/16);
        const auto now = settledUsage(s, [](const Process& p) { return p.start.fds + 2; });
        for (Process& p : s.shown) p.rounds[1].push_back(now.at(p.pid));
    }
}

// The resident sizes of a process: before the phase, and after each of its rounds.
std::vector<long> levelsBefore(const Process& p, int phase) {
    std::vector<long> levels{p.start.rssKb};
    for (int earlier = 0; earlier < phase; ++earlier) {
        for (const device::ProcessUsage& u : p.rounds[earlier]) levels.push_back(u.rssKb);
    }
    return levels;
}
std::vector<long> levelsOf(const Process& p, int phase) {
    std::vector<long> levels;
    for (const device::ProcessUsage& u : p.rounds[phase]) levels.push_back(u.rssKb);
    return levels;
}

// Each round's level, "+" marking the rounds in which threads were started.
std::string roundsText(const Process& p, int phase) {
    std::string text;
    long threads = phase == 0 ? p.start.threads : p.rounds[0].back().threads;
    for (const device::ProcessUsage& u : p.rounds[phase]) {
        char word[48];
        snprintf(word, sizeof(word), "%s%ld%s", text.empty() ? "" : " ", u.rssKb,
                 u.threads > threads ? " (+threads)" : "");
        threads = u.threads;
        text += word;
    }
    return text;
}

// Prints the table; answers whether anything is marked.
bool report(const Soak& s) {
    const Options& o = s.o;
    const size_t callRound = o.calls / o.rounds;
    const size_t clientRound = o.clients * o.clientCalls / o.rounds;
    size_t width = 8;
    for (const Process& p : s.shown) width = std::max(width, p.name.size());
    printf(
        "%zu calls per service from one client, then %zu clients of %zu calls per service, each "
        "in %zu rounds, after %d warm-up rounds of %zu calls and %zu clients; growth above %.0f kB "
        "per 1,000 calls is marked\n",
        o.calls, o.clients, o.clientCalls, o.rounds, s.warmupRounds, o.warmup,
        std::min<size_t>(o.clients, 64), o.limitKb);
    if (!s.moving.empty()) {
        printf("warm-up: %s still changed:%s\n",
               s.settled ? "the round before the last" : "ended after 10 rounds, and the last",
               s.moving.c_str());
    }
    printf(
        "(start: after the warm-up; calls: change over the calls from one client; clients: "
        "change over the short-lived clients; trend: the rise a round that both the floor and "
        "the slope of the levels after the rounds show, marked above the limit when the later "
        "rounds stay %ld kB above every level before them and the rise is over %ld kB a round)\n",
        soak::kAllocatorStepKb, soak::kAllocatorStepKb);
    printf("%-*s %8s | %24s | %17s | %9s | %s\n", static_cast<int>(width), "", "",
           "RSS kB: start calls clients", "fds: start calls clients", "threads",
           "trend, kB per 1,000 calls");
    printf("%-*s %8s | %8s %7s %7s | %5s %5s %5s | %4s %4s | %7s %7s\n", static_cast<int>(width),
           "process", "pid", "start", "calls", "clients", "start", "calls", "clients", "start",
           "end", "calls", "clients");
    bool bad = s.clientsFailed != 0;
    std::vector<std::string> details;
    for (const Process& p : s.shown) {
        const device::ProcessUsage& calls = p.rounds[0].back();
        const device::ProcessUsage& clients = p.rounds[1].back();
        std::string mark, byCalls = "-", byClients = "-";
        if (p.call) {
            bool grows = false;
            std::string* texts[] = {&byCalls, &byClients};
            const size_t perRound[] = {callRound, clientRound};
            for (int phase = 0; phase < 2; ++phase) {
                const soak::Growth g = soak::judge(levelsBefore(p, phase), levelsOf(p, phase),
                                                   perRound[phase], o.limitKb);
                char text[32];
                snprintf(text, sizeof(text), "%.1f", g.kbPerThousandCalls);
                *texts[phase] = text;
                grows = grows || g.grows;
            }
            if (grows) mark += "  grows";
            if (p.failed != 0) mark += "  " + std::to_string(p.failed) + " calls failed";
        }
        if (clients.fds > p.start.fds + 2) mark += "  keeps descriptors";
        if (p.start.rssKb < 0 || clients.rssKb < 0) mark += "  not running throughout";
        bad = bad || !mark.empty();
        printf("%-*s %8d | %8ld %+7ld %+7ld | %5ld %+5ld %+5ld | %4ld %4ld | %7s %7s%s\n",
               static_cast<int>(width), p.name.c_str(), p.pid, p.start.rssKb,
               calls.rssKb - p.start.rssKb, clients.rssKb - calls.rssKb, p.start.fds,
               calls.fds - p.start.fds, clients.fds - calls.fds, p.start.threads, clients.threads,
               byCalls.c_str(), byClients.c_str(), mark.c_str());
        if (p.call) {
            details.push_back(p.name + ": calls " + roundsText(p, 0) + "; clients " +
                              roundsText(p, 1));
        }
    }
    printf("RSS kB after each round:\n");
    for (const std::string& d : details) printf("  %s\n", d.c_str());
    if (s.clientsFailed != 0) printf("%zu client processes failed\n", s.clientsFailed);
    return bad;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "--client") == 0) {
        return runClient(strtoul(argv[2], nullptr, 10), argv[3]);
    }
    Soak soak;
    if (!parse(argc, argv, &soak.o)) {
        fprintf(stderr,
                "usage: NUVEX_ROOT=<device root> %s [--calls N] [--warmup N] [--clients N] "
                "[--client-calls N] [--rounds N] [--limit KB] [--pids FILE] [--only SERVICE]\n",
                argv[0]);
        return 64;
    }
    const char* root = getenv("NUVEX_ROOT");
    if (root == nullptr || root[0] == '\0') {
        fprintf(stderr,
                "NUVEX_ROOT is not set; name the root of a running simulated device, "
                "as scripts/run prints it\n");
        return 64;
    }
    // The transfer service's callback is served from here.
    ::android::hardware::configureRpcThreadpool(2, false);
    if (!connect(soak)) {
        fprintf(stderr, "no service manager answers for %s\n", root);
        return 1;
    }
    warmUp(soak);
    measure(soak);
    return report(soak) ? 1 : 0;
}
