// A soak of a running simulated device (scripts/run): drives every service's methods, and the
// device's own servers', first from this process for a number of calls per service, then from a
// number of short-lived client processes, and shows what each process keeps: its resident size,
// open descriptors and threads at the start and their change over each of the two, with the
// growth per 1,000 calls. Before the start, rounds of warm-up calls and clients, many of them at
// once, let every service make what it makes once, every thread of its pool included.
//
//   NUVEX_ROOT=<device root> device_soak [--calls N] [--warmup N] [--clients N]
//       [--client-calls N] [--limit KB] [--pids FILE] [--only SERVICE]
//
// --calls: calls per service from this process (default 10000); --warmup: calls per service in
// each warm-up round (default 1000; a round has up to 64 clients too, and rounds go on, at most
// 10, until one leaves no process with more threads or grown past the limit); --clients:
// short-lived client processes, each of which gets every service and makes --client-calls calls
// to it (defaults 100 and 20); --limit: the growth per 1,000 calls above which a service is
// marked (default 64 kB); --pids: a "pid name" list of the device's processes, to name them and
// to show the ones no service names (scripts/run keeps one as <state>/pids, the service manager
// among them); --only: drives that service alone (by the name shown). Exit status 1 when a
// service grows past the limit, keeps descriptors or fails a call.

#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <dirent.h>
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
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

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

// Results are not looked at: only whether the call went through.
const auto ignore = [](auto&&...) {};

template <typename T>
bool ok(const Return<T>& r) {
    return r.isOk();
}

// Makes call k of a service (its methods in turn); false when the call did not go through.
using Caller = std::function<bool(size_t k)>;

// The service's proxy; null when it is not registered (a local implementation is not wanted).
template <typename I>
sp<I> remote(const std::string& instance) {
    sp<I> s = I::tryGetService(instance);
    return s != nullptr && s->isRemote() ? s : nullptr;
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

// A call of the display panel's vendor-binder service: a command and the words that follow it.
bool dpCall(const sp<::android::IBinder>& dp, uint32_t command, std::vector<int32_t> words) {
    if (dp == nullptr) return false;
    ::android::Parcel data, reply;
    for (int32_t w : words) data.writeInt32(w);
    return dp->transact(command, data, &reply) == ::android::OK;
}

struct Service {
    std::string name;
    std::string descriptor;
    std::string instance;
    std::function<Caller()> open;
};

// The services of the device and the calls they get.
std::vector<Service> services() {
    std::vector<Service> all;
    all.push_back({"performance", performance::IPerformance::descriptor, "default", []() -> Caller {
                       auto s = remote<performance::IPerformance>("default");
                       if (s == nullptr) return nullptr;
                       return [s](size_t k) {
                           switch (k % 20) {
                               case 0:
                                   return ok(s->enableMultiThreadOptimize());
                               case 1:
                                   return ok(s->disableMultiThreadOptimize());
                               case 2:
                                   return ok(s->enableTaskCpustats());
                               case 3:
                                   return ok(s->disableTaskCpustats());
                               case 4:
                                   return ok(s->readCpuTaskstats(ignore));
                               case 5:
                                   return ok(s->readSgeInfo(ignore));
                               case 6:
                                   return ok(s->readIomonitorInfo("daily", ignore));
                               case 7:
                                   return ok(s->getHICpuLoading(ignore));
                               case 8:
                                   return ok(s->getHIEmcdrvIowait(ignore));
                               case 9:
                                   return ok(s->getHIIowaitHung(ignore));
                               case 10:
                                   return ok(s->getHISchedLatency(ignore));
                               case 11:
                                   return ok(s->getHIFsyncWait(ignore));
                               case 12:
                                   return ok(s->getHIIowait(ignore));
                               case 13:
                                   return ok(s->getHIUfsFeature(ignore));
                               case 14:
                                   return ok(s->getHIIonWait(ignore));
                               case 15:
                                   return ok(s->getHIAllocWait(ignore));
                               case 16:
                                   return ok(s->getHIDState(ignore));
                               case 17:
                                   return ok(s->getHIKswapdLoading(ignore));
                               case 18:
                                   return ok(s->getHIScmCall(ignore));
                               default:
                                   return ok(s->getHICpuInfo(ignore));
                           }
                       };
                   }});
    all.push_back({"nrms", nrms::INrmsHalService::descriptor, "default", []() -> Caller {
                       auto s = remote<nrms::INrmsHalService>("default");
                       if (s == nullptr) return nullptr;
                       return [s](size_t k) {
                           const int32_t cluster = static_cast<int32_t>(k / 14 % 3);
                           switch (k % 14) {
                               case 0:
                                   return ok(s->nrmsReadDdrAvailFreq(cluster, ignore));
                               case 1:
                                   return ok(s->nrmsReadGpuFreq(3, ignore));
                               case 2:
                                   return ok(s->nrmsWriteSlideBoost("0"));
                               case 3:
                                   return ok(s->nrmsWriteInputBoostFreq("0"));
                               case 4:
                                   return ok(s->nrmsWriteSchedtunePreferIdle("0"));
                               case 5:
                                   return ok(s->nrmsWriteHwmonHystOpt("0"));
                               case 6:
                                   return ok(s->nrmsWriteFpsgo("0"));
                               case 7:
                                   return ok(s->nrmsWriteCpuLlccLatMax(cluster, "0"));
                               case 8:
                                   return ok(s->nrmsWriteLlccDdrLatMax(cluster, "0"));
                               case 9:
                                   return ok(s->nrmsWriteCpuL3LatMax(cluster, "0"));
                               case 10:
                                   return ok(s->nrmsWriteCpuDdrLatfloorMin(cluster, "0"));
                               case 11:
                                   return ok(s->nrmsWriteCpuDdrLatfloorMax(cluster, "0"));
                               case 12:
                                   return ok(s->nrmsWriteLowPowerMode("0"));
                               default:
                                   return ok(s->nrmsWriteSchedtuneColocate("0"));
                           }
                       };
                   }});
    all.push_back({"rpmh", rpmh::IRpmh::descriptor, "default", []() -> Caller {
                       auto s = remote<rpmh::IRpmh>("default");
                       if (s == nullptr) return nullptr;
                       return [s](size_t k) {
                           switch (k % 10) {
                               case 0:
                                   return ok(s->getRpmStats(ignore));
                               case 1:
                                   return ok(s->getRpmMasterStats(ignore));
                               case 2:
                                   return ok(s->getMpssStastics(ignore));
                               case 3:
                                   return ok(s->getKernelWakelockTime(ignore));
                               case 4:
                                   return ok(s->getKernelWakelockSource(ignore));
                               case 5:
                                   return ok(s->getAPWakelockSource(ignore));
                               case 6:
                                   return ok(s->getWakeStasticsReset(ignore));
                               case 7:
                                   return ok(s->getModemInfo(ignore));
                               case 8:
                                   return ok(s->getWcnInfo(ignore));
                               default:
                                   return ok(s->getProcInfo("/proc/rpmh_modem/sleepinfo", ignore));
                           }
                       };
                   }});
    all.push_back({"thermalmntcfg", thermal::IThermalMntCfg::descriptor, "default", []() -> Caller {
                       auto s = remote<thermal::IThermalMntCfg>("default");
                       if (s == nullptr) return nullptr;
                       return [s](size_t k) {
                           switch (k % 3) {
                               case 0:
                                   return ok(s->getThermalCfg(ignore));
                               case 1:
                                   return ok(s->getPmtCfg(ignore));
                               default:
                                   return ok(s->getCameraStatus());
                           }
                       };
                   }});
    all.push_back({"charger", charger::ICharger::descriptor, "default", []() -> Caller {
                       auto s = remote<charger::ICharger>("default");
                       if (s == nullptr) return nullptr;
                       return [s](size_t k) {
                           switch (k % 18) {
                               case 0:
                                   return ok(s->getPsyUsbOnline());
                               case 1:
                                   return ok(s->getPsyUsbStatus());
                               case 2:
                                   return ok(s->getPsyAcOnline());
                               case 3:
                                   return ok(s->getPsyPcPortOnline());
                               case 4:
                                   return ok(s->getPsyBatteryStatus(ignore));
                               case 5:
                                   return ok(s->getPsyBatteryTemp());
                               case 6:
                                   return ok(s->getPsyBatteryCurrentNow());
                               case 7:
                                   return ok(s->getPsyBatteryShortStatus());
                               case 8:
                                   return ok(s->getPsyBatteryShortFeature());
                               case 9:
                                   return ok(s->getPsyBatteryRm());
                               case 10:
                                   return ok(s->getPsyBatteryFcc());
                               case 11:
                                   return ok(s->setChargerCycle("0"));
                               case 12:
                                   return ok(s->getChargerCriticalLog());
                               case 13:
                                   return ok(s->setChargerCriticalLog("0"));
                               case 14:
                                   return ok(s->getChargerCoolDown());
                               case 15:
                                   return ok(s->setChargerCoolDown("0"));
                               case 16:
                                   return ok(s->VolDividerIcWorkModeSet("0"));
                               default:
                                   return ok(s->healthd_update_ui_soc_decimal(ignore));
                           }
                       };
                   }});
    all.push_back({"touch", touch::INuvexTouch::descriptor, "default", []() -> Caller {
                       auto s = remote<touch::INuvexTouch>("default");
                       if (s == nullptr) return nullptr;
                       return [s](size_t k) {
                           switch (k % 4) {
                               case 0:
                                   return ok(s->initialize());
                               case 1:
                                   return ok(s->touchWriteNodeFile(0, 41, "5000"));
                               case 2:
                                   return ok(s->touchReadNodeFile(0, 41, ignore));
                               default:
                                   return ok(s->isTouchNodeSupport(0, 41));
                           }
                       };
                   }});
    all.push_back({"displaypanelfeature", displaypanel::IDisplayPanelFeature::descriptor, "default",
                   []() -> Caller {
                       auto s = remote<displaypanel::IDisplayPanelFeature>("default");
                       if (s == nullptr) return nullptr;
                       // Its commands through the vendor binder too, as the shell tool sends them.
                       sp<::android::IBinder> dp = ::android::defaultServiceManager()->checkService(
                           ::android::String16("dp.service"));
                       return [s, dp](size_t k) {
                           switch (k % 5) {
                               case 0:
                                   return ok(s->getDisplayPanelFeatureValue(8, ignore));
                               case 1:
                                   return ok(s->setDisplayPanelFeatureValue(8, {700}));
                               case 2:
                                   return ok(s->getDisplayPanelInfo(9, ignore));
                               case 3:
                                   return dpCall(dp, 8, {0});
                               default:
                                   return dpCall(dp, 6, {1, 1});
                           }
                       };
                   }});
    all.push_back(
        {"mmdisplay", mmdisplay::IMMDisplayFeature::descriptor, "default", []() -> Caller {
             auto s = remote<mmdisplay::IMMDisplayFeature>("default");
             if (s == nullptr) return nullptr;
             return [s](size_t k) {
                 switch (k % 4) {
                     case 0:
                         return ok(s->getFeatureOn(0x40000));
                     case 1:
                         return ok(s->setFeatureValue(0x40001, getpid(), k % 8 == 1));
                     case 2:
                         return ok(s->getFeatureOn(0x20000));
                     default:
                         // Switches LTM, a command to the post-processing service each time.
                         return ok(s->setFeatureValue(0x20002, getpid(), k % 8 == 3));
                 }
             };
         }});
    all.push_back({"cryptoeng", cryptoeng::ICryptoeng::descriptor, "default", []() -> Caller {
                       auto s = remote<cryptoeng::ICryptoeng>("default");
                       if (s == nullptr) return nullptr;
                       // Commands it answers itself (secure type, wipe, verifications, one timing
                       // round) and commands for its trusted application, one with a large payload.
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
                       return [s, commands](size_t k) {
                           return ok(
                               s->cryptoeng_invoke_command(commands[k % commands.size()], ignore));
                       };
                   }});
    all.push_back({"eid", eid::IEidDevice::descriptor, "default", []() -> Caller {
                       auto s = remote<eid::IEidDevice>("default");
                       if (s == nullptr) return nullptr;
                       const Bytes small(64, 0x5a);
                       const Bytes large(64 * 1024, 0x0f);
                       return [s, small, large](size_t k) {
                           switch (k % 12) {
                               case 0:
                                   return ok(s->haseIDCertificate());
                               case 1:
                                   return ok(s->snap(ignore));
                               case 2:
                                   return ok(s->encrypt(k % 24 == 2 ? large : small, 1, ignore));
                               case 3:
                                   return ok(s->csr(ignore));
                               case 4:
                                   return ok(s->write(k % 24 == 4 ? large : small, ignore));
                               case 5:
                                   return ok(s->geteIDState());
                               case 6:
                                   return ok(s->geteIDInfo(ignore));
                               case 7:
                                   return ok(s->begin(small, ignore));
                               case 8:
                                   return ok(s->finish(1, 2, ignore));
                               case 9:
                                   return ok(s->abort(1));
                               case 10:
                                   return ok(s->geteIDIDCard(7, ignore));
                               default:
                                   return ok(s->sign_by_tui(small, ignore));
                           }
                       };
                   }});
    all.push_back({"felica", felica::IFelicaDevice::descriptor, "voskStor1", []() -> Caller {
                       auto s = remote<felica::IFelicaDevice>("voskStor1");
                       if (s == nullptr) return nullptr;
                       const Bytes key(16, 0x42);
                       return [s, key](size_t k) {
                           switch (k % 7) {
                               case 0:
                                   return ok(s->getFelicaLockStatus(ignore));
                               case 1:
                                   return ok(s->setFelicaLockStatus(k % 14 == 1));
                               case 2:
                                   return ok(s->getFelicaLockKey(ignore));
                               case 3:
                                   return ok(s->setFelicaLockKey(key));
                               case 4:
                                   return ok(s->eraseFelicaLockData());
                               case 5:
                                   return ok(s->voskEngineer_NxpPnscrSpc(ignore));
                               default:
                                   return ok(s->voskEngineer_NxpPnscrEse_3(ignore));
                           }
                       };
                   }});
    all.push_back(
        {"transmessage", transmessage::ITransmessge::descriptor, "default", []() -> Caller {
             auto s = remote<transmessage::ITransmessge>("default");
             if (s == nullptr) return nullptr;
             const std::string dir = "/data/vendor/soak";
             const Bytes data(512, 'd');
             return [s, dir, data](size_t k) {
                 const std::string file = dir + "/file" + std::to_string(k / 9 % 4);
                 switch (k % 9) {
                     case 0:
                         return ok(s->makeDir(dir));
                     case 1:
                         return ok(s->saveVoskFile(4, file, 0, false, 512, data));
                     case 2:
                         return ok(s->readVoskFile(file, 0, 256, ignore));
                     case 3:
                         return ok(s->getFileSize(file));
                     case 4:
                         return ok(s->achieveFileListName(dir, ignore));
                     case 5:
                         return ok(s->saveVoskUsageRecords(1008, "soak.txt", "soak record", true));
                     case 6:
                         return ok(s->readVoskUsageRecords(1008, "soak.txt", ignore));
                     case 7:
                         return ok(s->deleteFile(file));
                     default:
                         // The record grows by design up to its rotation at 768 kB, and is
                         // read whole: kept short, so that only what the calls keep is seen.
                         return ok(s->deleteFile(kUsageRecord));
                 }
             };
         }});
    all.push_back({"nuvex_project", project::INuvexProject::descriptor, "default", []() -> Caller {
                       auto s = remote<project::INuvexProject>("default");
                       if (s == nullptr) return nullptr;
                       return [s](size_t k) {
                           switch (k % 6) {
                               case 0:
                                   return ok(s->get_project());
                               case 1:
                                   return ok(s->get_pcb_version());
                               case 2:
                                   return ok(s->get_serial_ID(ignore));
                               case 3:
                                   return ok(s->get_operator_name());
                               case 4:
                                   return ok(s->get_rf_type());
                               default:
                                   return ok(s->get_eng_version());
                           }
                       };
                   }});
    all.push_back(
        {"transfer", transfer::ITransfer::descriptor, "ATMWiFiHidlServer", []() -> Caller {
             auto s = remote<transfer::ITransfer>("ATMWiFiHidlServer");
             if (s == nullptr) return nullptr;
             sp<TransferApp> app = new TransferApp();
             return [s, app](size_t k) {
                 // The same callback object again and again, as an app that registers on every
                 // start of an activity would.
                 if (k % 2 == 0) return ok(s->setCallback(app));
                 return ok(s->sendToServer("soak"));
             };
         }});
    all.push_back(
        {"earprotection", earprotection::IEarProtection::descriptor, "default", []() -> Caller {
             auto s = remote<earprotection::IEarProtection>("default");
             if (s == nullptr) return nullptr;
             return [s](size_t k) {
                 switch (k % 7) {
                     case 0:
                         return ok(s->openDev());
                     case 1:
                         return ok(s->startStream());
                     case 2:
                         return ok(s->getBufferSize());
                     case 3:
                         return ok(s->readStream(1024, ignore));
                     case 4:
                         return ok(s->stopStream());
                     case 5:
                         return ok(s->openDev());  // again, without a close
                     default:
                         return ok(s->closeDev());
                 }
             };
         }});
    // The device's own servers, which the services above call too.
    all.push_back({"postproc", postproc::IDisplayPostproc::descriptor, "default", []() -> Caller {
                       auto s = remote<postproc::IDisplayPostproc>("default");
                       if (s == nullptr) return nullptr;
                       return [s](size_t k) {
                           return ok(s->sendPostprocCommand(
                               k % 2 == 0 ? "Ltm:On:Primary:Auto" : "Ltm:Off:Primary", ignore));
                       };
                   }});
    all.push_back({"tqm", tqm::ITqm::descriptor, "default", []() -> Caller {
                       auto s = remote<tqm::ITqm>("default");
                       if (s == nullptr) return nullptr;
                       sp<TuningClient> client = new TuningClient();
                       return [s, client](size_t k) {
                           const uint64_t handle = k / 12 % 4;
                           switch (k % 12) {
                               case 0:
                                   return ok(s->registerEffectClient(client, 1, handle));
                               case 1:
                                   // Every other registration stays, for the client's end.
                                   if (k % 24 == 1) {
                                       return ok(s->unregisterEffectClient(client, 1, handle));
                                   }
                                   return ok(s->fetchIntParameter(0x53504B4D));
                               case 2:
                                   return ok(s->fetchStoredParams(k % 24 == 2, 1, ignore));
                               case 3:
                                   return ok(s->fetchParameter(le(0x0A000000), ignore));
                               case 4:
                                   return ok(s->fetchProfileName(0, ignore));
                               case 5:
                                   return ok(s->fetchTuningListLength(0));
                               case 6:
                                   return ok(s->fetchTuningList(0, ignore));
                               case 7:
                                   return ok(s->selectTuning(k % 96, {1, 2, 3}));
                               case 8:
                                   return ok(s->fetchSelectedTuning(k % 96, ignore));
                               case 9:
                                   return ok(s->notifyDevice(8));
                               case 10:
                                   return ok(s->notifyChannelCount(2));
                               default:
                                   return ok(s->fetchIntParameter(0x44544656));
                           }
                       };
                   }});
    all.push_back({"esepowermanager", ese::IEsePowerManager::descriptor, "default", []() -> Caller {
                       auto s = remote<ese::IEsePowerManager>("default");
                       if (s == nullptr) return nullptr;
                       sp<Token> token = new Token();
                       return [s, token](size_t k) {
                           switch (k % 3) {
                               case 0:
                                   return ok(s->getState());
                               case 1:
                                   return ok(s->powerOn(token));
                               default:
                                   return ok(s->powerOff());
                           }
                       };
                   }});
    all.push_back(
        {"commondcs", commondcs::ICommonDcsHalService::descriptor, "commondcsservice",
         []() -> Caller {
             auto s = remote<commondcs::ICommonDcsHalService>("commondcsservice");
             if (s == nullptr) return nullptr;
             return [s](size_t k) {
                 return ok(s->notifyMsgToCommonDcs({{"cryptoeng_id_ret", std::to_string(k) + ":0"}},
                                                   "20120", "cryptoeng_event"));
             };
         }});
    all.push_back({"vndservicemanager", ::android::vndbinder::kManagerDescriptor,
                   ::android::vndbinder::kManagerInstance, []() -> Caller {
                       sp<::android::IServiceManager> sm = ::android::defaultServiceManager();
                       return [sm](size_t k) {
                           if (k % 2 == 0) {
                               return sm->checkService(::android::String16("dp.service")) !=
                                      nullptr;
                           }
                           return !sm->listServices().empty();
                       };
                   }});
    return all;
}

struct Options {
    size_t calls = 10000;
    size_t warmup = 1000;
    size_t clients = 100;
    size_t clientCalls = 20;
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

// Runs `count` clients, atOnce at a time; answers how many failed.
size_t runClients(size_t count, size_t calls, std::string only, size_t atOnce) {
    std::string self = "/proc/self/exe";
    std::string callsText = std::to_string(calls);
    size_t failed = 0;
    for (size_t started = 0; started < count;) {
        std::vector<pid_t> batch;
        for (; started < count && batch.size() < atOnce; ++started) {
            char* argv[] = {const_cast<char*>("device_soak"), const_cast<char*>("--client"),
                            callsText.data(), only.data(), nullptr};
            pid_t pid = -1;
            if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) != 0) {
                ++failed;
                continue;
            }
            batch.push_back(pid);
        }
        for (pid_t pid : batch) {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
    }
    return failed;
}

struct Look {
    long rssKb = -1;
    long fds = -1;
    long threads = -1;
};

Look look(pid_t pid) {
    Look l;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") status >> l.rssKb;
        if (key == "Threads:") status >> l.threads;
    }
    DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (d != nullptr) {
        l.fds = 0;
        while (dirent* e = readdir(d)) l.fds += e->d_name[0] != '.';
        closedir(d);
    }
    return l;
}

// One process shown: a driven service, or a further one of the device.
struct Process {
    Process(std::string n, pid_t p) : name(std::move(n)), pid(p) {}
    std::string name;
    pid_t pid = 0;
    Caller call;
    size_t failed = 0;
    Look start, afterCalls, afterClients;
};

// Growth per 1,000 calls, as text; "-" when no calls were made.
std::string perThousand(long grownKb, size_t calls, bool* over, double limitKb) {
    if (calls == 0) return "-";
    double per = grownKb * 1000.0 / static_cast<double>(calls);
    *over = *over || per > limitKb;
    char text[32];
    snprintf(text, sizeof(text), "%.1f", per);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "--client") == 0) {
        return runClient(strtoul(argv[2], nullptr, 10), argv[3]);
    }
    Options o;
    if (!parse(argc, argv, &o)) {
        fprintf(stderr,
                "usage: NUVEX_ROOT=<device root> %s [--calls N] [--warmup N] [--clients N] "
                "[--client-calls N] [--limit KB] [--pids FILE] [--only SERVICE]\n",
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
    std::vector<hwtransport::ServiceInfo> listed;
    if (hwtransport::listServices(&listed) != ::android::OK) {
        fprintf(stderr, "no service manager answers for %s\n", root);
        return 1;
    }
    // The transfer service's callback is served from here.
    ::android::hardware::configureRpcThreadpool(2, false);

    // Names of the device's processes, as scripts/run lists them.
    std::map<pid_t, std::string> named;
    if (!o.pids.empty()) {
        std::ifstream list(o.pids);
        pid_t pid;
        std::string name;
        while (list >> pid >> name) named[pid] = name;
    }
    std::vector<Process> shown;
    std::map<pid_t, bool> known;
    for (const Service& s : services()) {
        if (!o.only.empty() && s.name != o.only) continue;
        Process p(s.name, 0);
        for (const auto& l : listed) {
            if (l.descriptor == s.descriptor && l.instance == s.instance) p.pid = l.pid;
        }
        if (p.pid > 0) p.call = s.open();
        if (!p.call) {
            printf("%s is not registered: not driven\n", s.name.c_str());
            continue;
        }
        known[p.pid] = true;
        shown.push_back(std::move(p));
    }
    for (const auto& l : listed) {
        if (known.count(l.pid) != 0) continue;
        known[l.pid] = true;
        shown.emplace_back(named.count(l.pid) != 0 ? named[l.pid] : l.descriptor, l.pid);
    }
    for (const auto& [pid, name] : named) {
        if (known.count(pid) == 0) shown.emplace_back(name, pid);
    }

    auto calls = [&](size_t n) {
        for (Process& p : shown) {
            if (!p.call) continue;
            for (size_t k = 0; k < n; ++k) p.failed += !p.call(k);
        }
    };
    // Descriptors of departed clients' connections close as each process notices its peer gone:
    // looks again, for a while, until `done` holds for every process.
    auto settle = [&](Look Process::*at, auto done) {
        for (Process& p : shown) p.*at = look(p.pid);
        for (int tries = 0; tries < 100; ++tries) {
            bool all = true;
            for (const Process& p : shown) all = all && done(p);
            if (all) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            for (Process& p : shown) p.*at = look(p.pid);
        }
    };
    // The warm-up: rounds of calls from this process and of many clients at once, until a round
    // leaves no process with more threads or grown past the limit. What a service makes once,
    // every thread its pool may start included, is then made before the start; a service that
    // keeps growing still grows after it.
    size_t clientsFailed = 0;
    const size_t warmupClients = std::min<size_t>(o.clients, 64);
    // First each service alone from many clients at once: the calls that make its pool start
    // another thread come together only there.
    for (const Process& p : shown) {
        if (!p.call || warmupClients == 0) continue;
        clientsFailed += runClients(32, o.clientCalls, p.name, /*atOnce=*/32);
    }
    int rounds = 0;
    std::string moving;  // what the latest round that changed a process changed
    bool settled = false;
    while (rounds < 10) {
        ++rounds;
        std::map<pid_t, Look> before;
        for (const Process& p : shown) before[p.pid] = look(p.pid);
        calls(o.warmup);
        clientsFailed += runClients(warmupClients, o.clientCalls, o.only, /*atOnce=*/32);
        const double allowedKb =
            o.limitKb * static_cast<double>(o.warmup + warmupClients * o.clientCalls) / 1000.0;
        std::string still;
        for (const Process& p : shown) {
            Look now = look(p.pid);
            const Look& was = before[p.pid];
            if (now.threads > was.threads) {
                still += " " + p.name + " (threads " + std::to_string(was.threads) + " to " +
                         std::to_string(now.threads) + ")";
            } else if (static_cast<double>(now.rssKb - was.rssKb) > allowedKb) {
                still += " " + p.name + " (+" + std::to_string(now.rssKb - was.rssKb) + " kB)";
            }
        }
        settled = still.empty();
        if (settled) break;
        moving = still;
    }
    std::map<pid_t, long> fdsBefore;
    settle(&Process::start, [&](const Process& p) {
        bool same = fdsBefore[p.pid] == p.start.fds;
        fdsBefore[p.pid] = p.start.fds;
        return same;
    });
    calls(o.calls);
    for (Process& p : shown) p.afterCalls = look(p.pid);
    clientsFailed += runClients(o.clients, o.clientCalls, o.only, /*atOnce=*/8);
    settle(&Process::afterClients,
           [](const Process& p) { return p.afterClients.fds <= p.start.fds + 2; });

    size_t width = 8;
    for (const Process& p : shown) width = std::max(width, p.name.size());
    printf(
        "%zu calls per service from one client, then %zu clients of %zu calls per service, "
        "after %d warm-up rounds of %zu calls and %zu clients; growth per 1,000 calls above "
        "%.0f kB is marked\n",
        o.calls, o.clients, o.clientCalls, rounds, o.warmup, warmupClients, o.limitKb);
    if (!moving.empty()) {
        printf("warm-up: %s still changed:%s\n",
               settled ? "the round before the last" : "ended after 10 rounds, and the last",
               moving.c_str());
    }
    printf(
        "(start: after the warm-up; calls: change over the calls from one client; clients: "
        "change over the short-lived clients)\n");
    printf("%-*s %8s | %24s | %17s | %9s | %s\n", static_cast<int>(width), "", "",
           "RSS kB: start calls clients", "fds: start calls clients", "threads",
           "kB per 1,000 calls");
    printf("%-*s %8s | %8s %7s %7s | %5s %5s %5s | %4s %4s | %7s %7s\n", static_cast<int>(width),
           "process", "pid", "start", "calls", "clients", "start", "calls", "clients", "start",
           "end", "calls", "clients");
    bool bad = clientsFailed != 0;
    for (const Process& p : shown) {
        std::string mark;
        std::string byCalls = "-";
        std::string byClients = "-";
        if (p.call) {
            bool over = false;
            byCalls = perThousand(p.afterCalls.rssKb - p.start.rssKb, o.calls, &over, o.limitKb);
            byClients = perThousand(p.afterClients.rssKb - p.afterCalls.rssKb,
                                    o.clients * o.clientCalls, &over, o.limitKb);
            if (over) mark += "  grows";
            if (p.failed != 0) mark += "  " + std::to_string(p.failed) + " calls failed";
        }
        if (p.afterClients.fds > p.start.fds + 2) mark += "  keeps descriptors";
        if (p.start.rssKb < 0 || p.afterClients.rssKb < 0) mark += "  not running throughout";
        bad = bad || !mark.empty();
        printf("%-*s %8d | %8ld %+7ld %+7ld | %5ld %+5ld %+5ld | %4ld %4ld | %7s %7s%s\n",
               static_cast<int>(width), p.name.c_str(), p.pid, p.start.rssKb,
               p.afterCalls.rssKb - p.start.rssKb, p.afterClients.rssKb - p.afterCalls.rssKb,
               p.start.fds, p.afterCalls.fds - p.start.fds, p.afterClients.fds - p.afterCalls.fds,
               p.start.threads, p.afterClients.threads, byCalls.c_str(), byClients.c_str(),
               mark.c_str());
    }
    if (clientsFailed != 0) printf("%zu client processes failed\n", clientsFailed);
    return bad ? 1 : 0;
}
