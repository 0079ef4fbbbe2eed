// libFuzzer target of the generated readers of the packages whose values nest: strings in
// records, vectors of records, vectors of vectors, arrays of strings, handles in records and
// interfaces. The input's first byte picks what reads a received flat parcel (FlatInput.h):
// - a value of one of the types below, read as a stub or a proxy reads it and then copied whole,
//   which touches every byte the reader handed out, so a bad bound shows under the sanitizers;
// - a stub around a default implementation of one of the interfaces below, given the parcel as
//   a request for one of its methods: the generated argument readers take it, with the
//   interface's token before the input's stream when the input asks;
// - a proxy of one of those interfaces calling one of its methods, given the parcel as the
//   reply: the generated result readers take it, after an OK status when the input asks.
// The binders in the parcel's table stand for objects of this process: a listener's stub, a stub
// of another interface, and a binder that is no interface's stub.

#include <hidl/HidlBinderSupport.h>
#include <hidl_machinery/Machinery.h>
#include <hwbinder/Binder.h>
#include <hwbinder/Parcel.h>
#include <stddef.h>
#include <stdint.h>
#include <vendor/murel/hardware/tqm/2.0/BpHwTqm.h>
#include <vendor/murel/hardware/tqm/2.0/Testing.h>
#include <vendor/nuvex/hardware/commondcs/1.0/BpHwCommonDcsHalService.h>
#include <vendor/nuvex/hardware/commondcs/1.0/Testing.h>
#include <vendor/nuvex/hardware/displaypanelfeature/1.0/BpHwDisplayPanelFeature.h>
#include <vendor/nuvex/hardware/displaypanelfeature/1.0/Testing.h>
#include <vendor/nuvex/hardware/machinerytest/1.0/BpHwListener.h>
#include <vendor/nuvex/hardware/machinerytest/1.0/BpHwShapes.h>
#include <vendor/nuvex/hardware/machinerytest/1.0/Testing.h>
#include <vendor/nuvex/hardware/nrms/1.0/BpHwNrmsHalProxy.h>
#include <vendor/nuvex/hardware/nrms/1.0/Testing.h>
#include <vendor/nuvex/hardware/performance/1.0/BpHwPerformance.h>
#include <vendor/nuvex/hardware/performance/1.0/Testing.h>
#include <vendor/nuvex/hardware/thermalmntcfg/1.0/BpHwThermalMntCfg.h>
#include <vendor/nuvex/hardware/thermalmntcfg/1.0/Testing.h>

#include <functional>
#include <vector>

#include "FlatInput.h"

namespace {

using ::android::OK;
using ::android::sp;
using ::android::status_t;
using ::android::hardware::FlatParcel;
using ::android::hardware::hidl_array;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::IBinder;
using ::android::hardware::Parcel;
using ::hidl_package_testing::Described;
using ::parcel_fuzzing::Input;
namespace commondcs = ::vendor::nuvex::hardware::commondcs::V1_0;
namespace displaypanel = ::vendor::nuvex::hardware::displaypanelfeature::V1_0;
namespace machinerytest = ::vendor::nuvex::hardware::machinerytest::V1_0;
namespace nrms = ::vendor::nuvex::hardware::nrms::V1_0;
namespace performance = ::vendor::nuvex::hardware::performance::V1_0;
namespace thermal = ::vendor::nuvex::hardware::thermalmntcfg::V1_0;
namespace tqm = ::vendor::murel::hardware::tqm::V2_0;

// Reads a T where the stream is and copies it whole.
template <typename T>
void readValue(const Parcel& p) {
    const T* value = nullptr;
    if (::hidl_machinery::readBuffered(p, &value) != OK) return;
    T copy = *value;
    (void)copy;
}

const std::vector<void (*)(const Parcel&)> kValueReaders = {
    readValue<machinerytest::Branch>,
    readValue<machinerytest::Mixed>,
    readValue<machinerytest::Buffer>,
    readValue<hidl_vec<machinerytest::Leaf>>,
    readValue<hidl_vec<hidl_vec<uint8_t>>>,
    readValue<hidl_array<hidl_string, 2>>,
    readValue<performance::ProcReqHal>,
    readValue<hidl_vec<commondcs::StringPair>>,
    readValue<hidl_vec<thermal::ThermalMinitorConfig>>,
    readValue<nrms::NrmsHalSaParam>,
    readValue<hidl_vec<tqm::KeyValue_AudioDevice_ZorpParamCache>>,
    readValue<hidl_vec<hidl_string>>,
    readValue<hidl_vec<int32_t>>,
    readValue<hidl_string>,
};

// Answers every call with default values.
template <typename I>
typename Described<I>::Default& defaultImpl() {
    static auto* impl =
        new sp<typename Described<I>::Default>(new typename Described<I>::Default());
    return **impl;
}

template <typename I>
const sp<IBinder>& defaultStub() {
    static const auto* stub =
        new sp<IBinder>(::android::hardware::getOrCreateCachedBinder(&defaultImpl<I>()));
    return *stub;
}

const std::vector<sp<IBinder>>& binders() {
    static const auto* b = new std::vector<sp<IBinder>>{defaultStub<machinerytest::IListener>(),
                                                        defaultStub<performance::IPerformance>(),
                                                        new ::android::hardware::BHwBinder()};
    return *b;
}

// A server whose every reply is the parcel the input describes.
struct FuzzedServer : ::android::hardware::BHwBinder {
    FlatParcel reply;
    status_t onTransact(uint32_t, const Parcel&, Parcel* out, uint32_t,
                        ::android::hardware::TransactCallback cb) override {
        status_t err = out->setFromFlat(std::move(reply), false);
        if (err == OK && cb) cb(*out);
        return err;
    }
};

std::vector<uint8_t> streamOf(const std::function<void(Parcel&)>& write) {
    Parcel p;
    write(p);
    return std::vector<uint8_t>(p.data(), p.data() + p.dataSize());
}

struct Interface {
    std::vector<uint8_t> token;
    std::function<void(Input&)> serve;
    std::function<void(Input&)> call;
};

template <typename I, typename Proxy>
Interface entry() {
    static const auto methods = Described<I>::methods();
    Interface it;
    it.token = streamOf([](Parcel& p) { p.writeInterfaceToken(I::descriptor); });
    it.serve = [token = it.token](Input& in) {
        const uint32_t code = methods[in.u8() % methods.size()].code;
        Parcel request;
        if (request.setFromFlat(::parcel_fuzzing::readFlat(in, binders(), token), false) != OK) {
            return;
        }
        Parcel reply;
        defaultStub<I>()->transact(code, request, &reply, 0);
        defaultImpl<I>()._hidl_log.clear();
    };
    it.call = [](Input& in) {
        static const std::vector<uint8_t> ok = streamOf([](Parcel& p) {
            ::android::hardware::writeToParcel(::android::hardware::Status::ok(), &p);
        });
        const auto& method = methods[in.u8() % methods.size()];
        sp<FuzzedServer> server = new FuzzedServer();
        server->reply = ::parcel_fuzzing::readFlat(in, binders(), ok);
        method.call(new Proxy(server));
    };
    return it;
}

const std::vector<Interface>& interfaces() {
    static const auto* all = new std::vector<Interface>{
        entry<machinerytest::IShapes, machinerytest::BpHwShapes>(),
        entry<machinerytest::IListener, machinerytest::BpHwListener>(),
        entry<performance::IPerformance, performance::BpHwPerformance>(),
        entry<commondcs::ICommonDcsHalService, commondcs::BpHwCommonDcsHalService>(),
        entry<thermal::IThermalMntCfg, thermal::BpHwThermalMntCfg>(),
        entry<nrms::INrmsHalProxy, nrms::BpHwNrmsHalProxy>(),
        entry<tqm::ITqm, tqm::BpHwTqm>(),
        entry<displaypanel::IDisplayPanelFeature, displaypanel::BpHwDisplayPanelFeature>(),
    };
    return *all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    size_t what = in.u8() % (kValueReaders.size() + 2 * interfaces().size());
    if (what < kValueReaders.size()) {
        Parcel p;
        if (p.setFromFlat(::parcel_fuzzing::readFlat(in, binders()), false) == OK) {
            kValueReaders[what](p);
        }
        return 0;
    }
    what -= kValueReaders.size();
    const Interface& it = interfaces()[what / 2];
    if (what % 2 == 0) {
        it.serve(in);
    } else {
        it.call(in);
    }
    return 0;
}
