#pragma once
// Package tests. A package's test is its table plus what is special about the package:
//
//   #include <vendor/nuvex/hardware/foo/1.0/Testing.h>  // generated beside the package
//   using namespace hidl_package_testing;
//   using ::vendor::nuvex::hardware::foo::V1_0::IFoo;
//
//   TEST(FooPackage, Table) {
//       expectInterface<IFoo>({{"vendor.nuvex.hardware.foo@1.0::IFoo"},  // chain, base left out
//                              {"<64 hex digits of IFoo's hash>"},       // hashes, same order
//                              {{1, "open"}, {2, "read"}}});             // code, method
//       expectRecordLayouts(::vendor::nuvex::hardware::foo::V1_0::hidl_testing::recordLayouts(),
//                           {{"Frame", 24, 8, {{"data", 0}, {"stamp", 16}}}});
//   }
//   using FooPackageDeathTest = ::testing::Test;
//   TEST_F(FooPackageDeathTest, Answers) { expectCallbacksAnswerOnce<IFoo>(); }
//
// The table is written from the interface's definition, not from the generated code: the
// generated description (Described<I>) and the compiler's layouts are checked against it. An
// interface inheriting many methods lists at least its own; every method, listed or not, is
// called through a proxy and a passthrough wrapper and must arrive as itself. To check values
// crossing the wire, derive from Described<IFoo>::Default and override just those methods. The
// default implementation keeps its own members under names no definition can take: _hidl_log,
// the calls it saw, and _hidl_how, how it answers result callbacks.

#include <android/hidl/base/1.0/BpHwBase.h>
#include <android/hidl/base/1.0/IBase.h>
#include <gtest/gtest.h>
#include <hidl/HidlBinderSupport.h>
#include <hidl/HidlPassthroughSupport.h>
#include <hidl/HidlSupport.h>
#include <hidl/Loopback.h>
#include <hwbinder/Binder.h>
#include <hwbinder/Parcel.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace hidl_package_testing {

// A hash written as its 64 hex digits.
inline ::android::hardware::hidl_array<uint8_t, 32> hashOf(const std::string& hex) {
    ::android::hardware::hidl_array<uint8_t, 32> hash;
    EXPECT_EQ(64u, hex.size()) << hex;
    for (size_t i = 0; i < 32 && 2 * i + 2 <= hex.size(); ++i) {
        hash[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    }
    return hash;
}

// The base interface's descriptor, as the runtime has it, and its published hash.
inline const std::string kBaseDescriptor = ::android::hidl::base::V1_0::IBase::descriptor;
inline const std::string kBaseHash =
    "ec7fd79ed02dfa85bc499426adae3ebe23ef0524f3cd6957139324b83b18ca4c";

// Expects the object, its proxy through the loopback and its passthrough wrapper to name the
// same chain (the interface first, the base last), the same descriptor and the same hashes (hex).
template <typename I>
void expectIdentityOnEverySide(const ::android::sp<I>& impl, const std::vector<std::string>& chain,
                               const std::vector<std::string>& hashes) {
    using ::android::hardware::hidl_array;
    using ::android::hardware::hidl_string;
    using ::android::hardware::hidl_vec;
    ASSERT_FALSE(chain.empty());
    EXPECT_EQ(chain.front(), I::descriptor);
    ::android::sp<I> proxy = ::android::hardware::details::loopbackProxy<I>(impl);
    ::android::sp<I> wrapper = I::castFrom(::android::hardware::details::wrapPassthrough<I>(impl));
    ASSERT_NE(nullptr, proxy.get());
    ASSERT_NE(nullptr, wrapper.get());
    const std::pair<const char*, ::android::sp<I>> sides[] = {
        {"object", impl}, {"proxy", proxy}, {"wrapper", wrapper}};
    for (const auto& [name, side] : sides) {
        SCOPED_TRACE(name);
        std::vector<std::string> named;
        ASSERT_TRUE(side->interfaceChain([&](const hidl_vec<hidl_string>& c) {
                            for (const auto& s : c) named.emplace_back(s);
                        })
                        .isOk());
        EXPECT_EQ(chain, named);
        std::string descriptor;
        ASSERT_TRUE(
            side->interfaceDescriptor([&](const hidl_string& d) { descriptor = d; }).isOk());
        EXPECT_EQ(chain.front(), descriptor);
        hidl_vec<hidl_array<uint8_t, 32>> got;
        ASSERT_TRUE(side->getHashChain([&](const auto& h) { got = h; }).isOk());
        ASSERT_EQ(hashes.size(), got.size());
        for (size_t i = 0; i < hashes.size(); ++i) EXPECT_EQ(hashOf(hashes[i]), got[i]) << i;
    }
}

// The same for an interface that extends only the base.
template <typename I>
void expectIdentityOnEverySide(const ::android::sp<I>& impl, const std::string& descriptor,
                               const std::string& ownHash) {
    expectIdentityOnEverySide<I>(
        impl, std::vector<std::string>{descriptor, kBaseDescriptor},
        std::vector<std::string>{ownHash, kBaseHash});
}

// A proxy that hands its parcels straight to the object's stub, binders in them included, as
// the transport does within one process (the loopback instead carries binders as its own).
template <typename I>
::android::sp<I> directProxy(const ::android::sp<I>& impl) {
    return I::castFrom(::android::sp<::android::hidl::base::V1_0::IBase>(
        new ::android::hidl::base::V1_0::BpHwBase(
            ::android::hardware::getOrCreateCachedBinder(impl.get()))));
}

// Sends code to the stub as a raw request: the token, then whatever `args` writes. Answers the
// stub's status; the reply lands in `reply` where one is given.
inline ::android::status_t transactRaw(
    const ::android::sp<::android::hardware::IBinder>& stub, uint32_t code, const char* token,
    const std::function<void(::android::hardware::Parcel&)>& args = {},
    ::android::hardware::Parcel* reply = nullptr) {
    ::android::hardware::Parcel data;
    data.keepWrittenCopies();  // `args` may write its own temporaries
    data.writeInterfaceToken(token);
    if (args) args(data);
    ::android::hardware::Parcel ignored;
    return stub->transact(code, data, reply != nullptr ? reply : &ignored, 0);
}

// Expects the stub to hand each code, under its own token, to the base, which knows none of them.
inline void expectUnknownCodes(const ::android::sp<::android::hardware::IBinder>& stub,
                               const char* token, std::initializer_list<uint32_t> codes) {
    for (uint32_t code : codes) {
        EXPECT_EQ(::android::UNKNOWN_TRANSACTION, transactRaw(stub, code, token)) << code;
    }
}

// Reads a reply's leading status from its start and expects it to be OK.
inline void expectOkStatus(::android::hardware::Parcel& reply) {
    reply.setDataPosition(0);
    ::android::hardware::Status status;
    ASSERT_EQ(::android::OK, ::android::hardware::readFromParcel(&status, reply));
    EXPECT_TRUE(status.isOk()) << status.exceptionCode();
}

// How a test implementation answers a result callback.
enum class Answer { kOnce, kNever, kTwice };

template <typename Cb, typename... Args>
void answer(Answer how, const Cb& cb, const Args&... args) {
    if (how != Answer::kNever) cb(args...);
    if (how == Answer::kTwice) cb(args...);
}

// Expects serve(kTwice) and serve(kNever) to abort with the called-once messages of `method`,
// logged under `tag` (plain text, not a pattern).
template <typename Mode = Answer, typename Serve>
void expectAnswersExactlyOnce(const Serve& serve, const std::string& tag,
                              const std::string& method) {
    std::string where;
    for (char c : tag) {
        if (c == '.') where += '\\';
        where += c;
    }
    where += ".*" + method + ": _hidl_cb ";
    EXPECT_DEATH(serve(Mode::kTwice), where + "called a second time, but must be called once\\.");
    EXPECT_DEATH(serve(Mode::kNever), where + "not called, but must be called once\\.");
}

// ---------------------------------------------------------------------------------------------
// Table form.

enum class Shape { kOneway, kVoid, kDirect, kCallback };

// One method as the generator describes it; call makes it with default arguments.
template <typename I>
struct MethodCase {
    uint32_t code;
    const char* name;
    Shape shape;
    const char* logTag;  // of the interface that declares the method
    std::function<bool(const ::android::sp<I>&)> call;
};

// Generated for each interface in its package's Testing.h: Default (an implementation answering
// default values), chain(), hashes() (the base's last) and methods() (in code order).
template <typename I>
struct Described;

// The calls a default implementation saw, by method name.
class CallLog {
  public:
    // Tells `observer` of every call any default implementation of the process sees; a test
    // server uses it to report calls to the test in another process.
    static void observe(std::function<void(const char*)> observer) { observer_() = std::move(observer); }

    void record(const char* name) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mCalls.emplace_back(name);
            mChanged.notify_all();
        }
        if (observer_()) observer_()(name);
    }
    // Waits until at least `count` calls arrived: a wrapper's oneway calls run on its queue.
    std::vector<std::string> calls(size_t count = 0) {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait_for(lock, std::chrono::seconds(10), [&] { return mCalls.size() >= count; });
        return mCalls;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mMutex);
        mCalls.clear();
    }

  private:
    static std::function<void(const char*)>& observer_() {
        static std::function<void(const char*)> observer;
        return observer;
    }
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::string> mCalls;
};

// What a package test states of one interface, from its definition.
struct InterfaceTable {
    std::vector<std::string> chain;   // descriptors, the interface first, the base left out
    std::vector<std::string> hashes;  // hex, in the order of chain
    std::vector<std::pair<uint32_t, std::string>> methods;  // transaction code, method name
};

// A record's size, alignment and field offsets.
struct RecordLayout {
    std::string name;
    size_t size;
    size_t align;
    std::vector<std::pair<std::string, size_t>> fields;

    bool operator==(const RecordLayout& o) const {
        return name == o.name && size == o.size && align == o.align && fields == o.fields;
    }
};

inline void PrintTo(const RecordLayout& r, std::ostream* os) {
    *os << r.name << " size " << r.size << " align " << r.align << " {";
    for (const auto& [field, offset] : r.fields) *os << " " << field << "@" << offset;
    *os << " }";
}

// Passes every transaction on to target, keeping its code.
class CodeRecorder : public ::android::hardware::BHwBinder {
  public:
    explicit CodeRecorder(const ::android::sp<::android::hardware::IBinder>& target)
        : mTarget(target) {}
    std::vector<uint32_t> codes;

  protected:
    ::android::status_t onTransact(uint32_t code, const ::android::hardware::Parcel& data,
                                   ::android::hardware::Parcel* reply, uint32_t flags,
                                   ::android::hardware::TransactCallback cb) override {
        codes.push_back(code);
        return mTarget->transact(code, data, reply, flags, cb);
    }

  private:
    ::android::sp<::android::hardware::IBinder> mTarget;
};

// Checks one interface against its table: identity on every side; the generated codes against
// the table's; each method, called through a proxy, sent under its code and arriving as itself,
// and arriving through a passthrough wrapper too; codes past the last method and code 0 handed
// to the base, which knows none of them; a request under a foreign token refused.
template <typename I>
void expectInterface(const InterfaceTable& table) {
    using D = Described<I>;
    using ::android::sp;
    std::vector<std::string> chain = table.chain;
    chain.emplace_back(kBaseDescriptor);
    EXPECT_EQ(chain, D::chain());
    std::vector<std::string> hashes = table.hashes;
    hashes.emplace_back(kBaseHash);
    EXPECT_EQ(hashes, D::hashes());
    expectIdentityOnEverySide<I>(new typename D::Default(), chain, hashes);

    const auto methods = D::methods();
    for (const auto& [code, name] : table.methods) {
        // Named again: clang lets no lambda capture a structured binding before C++20.
        const std::string& wanted = name;
        auto it = std::find_if(methods.begin(), methods.end(),
                               [&](const MethodCase<I>& m) { return m.name == wanted; });
        if (it == methods.end()) {
            ADD_FAILURE() << name << " is no method of " << chain.front();
        } else {
            EXPECT_EQ(code, it->code) << name;
        }
    }
    for (const auto& m : methods) {
        SCOPED_TRACE(m.name);
        sp<typename D::Default> impl = new typename D::Default();
        sp<::android::hardware::IBinder> stub = ::android::hardware::getOrCreateCachedBinder(
            impl.get());
        sp<CodeRecorder> recorder =
            new CodeRecorder(::android::hardware::details::makeLoopbackBinder(stub));
        sp<I> proxy = I::castFrom(sp<::android::hidl::base::V1_0::IBase>(
            new ::android::hidl::base::V1_0::BpHwBase(recorder)));
        ASSERT_NE(nullptr, proxy.get());
        recorder->codes.clear();
        EXPECT_TRUE(m.call(proxy));
        EXPECT_EQ(std::vector<uint32_t>{m.code}, recorder->codes);
        EXPECT_EQ(std::vector<std::string>{m.name}, impl->_hidl_log.calls(1));

        impl->_hidl_log.clear();
        sp<I> wrapper = I::castFrom(::android::hardware::details::wrapPassthrough<I>(impl));
        ASSERT_NE(nullptr, wrapper.get());
        EXPECT_TRUE(m.call(wrapper));
        EXPECT_EQ(std::vector<std::string>{m.name}, impl->_hidl_log.calls(1));
    }
    sp<typename D::Default> impl = new typename D::Default();
    sp<::android::hardware::IBinder> stub = ::android::hardware::getOrCreateCachedBinder(impl.get());
    expectUnknownCodes(stub, I::descriptor, {static_cast<uint32_t>(methods.size() + 1), 0u});
    if (!methods.empty()) {
        EXPECT_EQ(::android::BAD_TYPE, transactRaw(stub, methods.front().code,
                                                   "vendor.nuvex.hardware.foreign@1.0::IForeign"));
    }
    EXPECT_TRUE(impl->_hidl_log.calls().empty());
}

// Expects the layouts the compiler gave the package's records to be the table's, record for
// record: a record missing from the table fails too.
inline void expectRecordLayouts(const std::vector<RecordLayout>& generated,
                                const std::vector<RecordLayout>& table) {
    for (const auto& want : table) {
        auto it = std::find_if(generated.begin(), generated.end(),
                               [&](const RecordLayout& r) { return r.name == want.name; });
        if (it == generated.end()) {
            ADD_FAILURE() << "no record " << want.name;
        } else {
            EXPECT_EQ(want, *it);
        }
    }
    for (const auto& r : generated) {
        bool listed = std::any_of(table.begin(), table.end(),
                                  [&](const RecordLayout& t) { return t.name == r.name; });
        EXPECT_TRUE(listed) << "record " << r.name << " is missing from the table";
    }
}

// The once-only rule of result callbacks, on the interface's first method with a result callback
// (one per package is enough: the rule lives in the shared stub code).
template <typename I>
void expectCallbacksAnswerOnce() {
    using D = Described<I>;
    const auto methods = D::methods();
    auto m = std::find_if(methods.begin(), methods.end(),
                          [](const MethodCase<I>& c) { return c.shape == Shape::kCallback; });
    if (m == methods.end()) GTEST_SKIP() << "no method with a result callback";
    auto serve = [&](Answer how) {
        ::android::sp<typename D::Default> impl = new typename D::Default();
        impl->_hidl_how = how;
        m->call(::android::hardware::details::loopbackProxy<I>(impl));
    };
    expectAnswersExactlyOnce(serve, m->logTag, m->name);
}

}  // namespace hidl_package_testing
