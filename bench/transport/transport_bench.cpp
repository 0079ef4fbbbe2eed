// Round trip of a two-way call to another process, against a raw Unix-socket round trip of the
// same byte counts, measured in the same run; the ratios are printed at the end. The raw round
// trip is measured on one socket both ways and on a socket each way (on one socket, each message
// the peer takes in wakes the writer waiting on that socket as well); the faster of the two is
// the floor the calls are compared with. Two replies:
// one int32 (as enableMultiThreadOptimize answers) and the getHIEmcdrvIowait record. Each is
// measured as a HIDL call through the proxy and the stub, and as a transport call carrying the
// same parcel bytes, so the cost of the runtime and of the transport show apart. Per call, the
// heap allocations of each side are counted too (client_allocs, server_allocs), which do not
// depend on how busy the machine is, and the times each side gives up the processor
// (client_switches, server_switches).

#include <benchmark/benchmark.h>
#include <device/test_root.h>
#include <hidl/HidlTransportSupport.h>
#include <hidl_machinery/Machinery.h>
#include <hwtransport/ServiceManager.h>
#include <same_run.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vendor/nuvex/hardware/performance/1.0/IPerformance.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "Performance.h"

extern char** environ;

// Every allocation of the process through operator new, the libraries' included.
static std::atomic<uint64_t> gAllocations{0};

void* operator new(size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
// GCC takes the free in a replaced delete for a mismatch with the new it pairs with.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
#pragma GCC diagnostic pop

namespace {

using ::android::OK;
using ::android::sp;
using ::android::hardware::FlatParcel;
using ::android::hardware::Parcel;
using ::android::hardware::Return;
using ::vendor::nuvex::hardware::performance::V1_0::IPerformance;
using ::vendor::nuvex::hardware::performance::V1_0::ProcReqHal;
using ::vendor::nuvex::hardware::performance::V1_0::implementation::Performance;

constexpr const char* kRawDescriptor = "vendor.nuvex.bench@1.0::IRaw";
constexpr uint32_t kEnableMultiThreadOptimize = 1;
constexpr uint32_t kGetHIEmcdrvIowait = 9;
// Asks the raw object for the server's counts.
constexpr uint32_t kCounts = 0x100;

// What a process has done so far: allocations, and the times it gave up or lost the processor.
struct Counts {
    uint64_t allocations = 0;
    uint64_t switches = 0;
};

Counts counts() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return {gAllocations.load(),
            static_cast<uint64_t>(usage.ru_nvcsw) + static_cast<uint64_t>(usage.ru_nivcsw)};
}

// The service as it answers, without the switch's node write, which would measure the disk.
struct BenchPerformance : Performance {
    Return<int32_t> enableMultiThreadOptimize() override { return 0; }
};

hwtransport::Payload payloadOf(const Parcel& parcel) {
    FlatParcel flat;
    parcel.flatten(&flat);
    hwtransport::Payload p;
    p.moveTablesFrom(flat);
    return p;
}

// The request and reply parcels of the two calls, as the proxy and the stub write them.
struct Shape {
    const char* name;
    uint32_t code;
    hwtransport::Payload request;
    hwtransport::Payload reply;
};

std::vector<Shape> makeShapes() {
    std::vector<Shape> shapes;
    Parcel request;
    request.writeInterfaceToken(IPerformance::descriptor);
    Parcel small;
    ::android::hardware::writeToParcel(::android::hardware::Status::ok(), &small);
    small.writeInt32(0);
    shapes.push_back({"int32", kEnableMultiThreadOptimize, payloadOf(request), payloadOf(small)});
    Parcel record;
    BenchPerformance().getHIEmcdrvIowait([&](const ProcReqHal& hal) {
        ::android::hardware::writeToParcel(::android::hardware::Status::ok(), &record);
        ::hidl_machinery::writeBuffered(record, hal);
    });
    shapes.push_back(
        {"getHIEmcdrvIowait", kGetHIEmcdrvIowait, payloadOf(request), payloadOf(record)});
    return shapes;
}

const std::vector<Shape>& shapes() {
    static const std::vector<Shape> s = makeShapes();
    return s;
}

void copyPayload(const hwtransport::Payload& from, hwtransport::Payload* to) {
    to->data = from.data;
    to->buffers = from.buffers;
    to->bufferData = from.bufferData;
}

// The raw transport object answers each code with the stub's reply bytes.
class RawObject : public hwtransport::LocalObject {
  public:
    android::status_t onTransact(uint32_t code, hwtransport::Payload&, hwtransport::Payload* reply,
                                 uint32_t) override {
        if (code == kCounts) {
            Counts n = counts();
            reply->data.resize(sizeof(n));
            memcpy(reply->data.data(), &n, sizeof(n));
            return OK;
        }
        for (const Shape& s : shapes()) {
            if (s.code == code) {
                copyPayload(s.reply, reply);
                return OK;
            }
        }
        return android::BAD_VALUE;
    }
};

// Message sizes of a shape on the wire, so the raw round trip moves the same bytes.
std::pair<size_t, size_t> wireSizes(const Shape& s) {
    std::vector<uint8_t> a, b;
    hwtransport::wire::Transaction tx;
    tx.object = 1;
    tx.code = s.code;
    hwtransport::wire::encodeTransaction(1, tx, nullptr, 0, s.request, {}, &a);
    hwtransport::wire::encodeReply(1, OK, s.reply, {}, &b);
    return {a.size(), b.size()};
}

// The raw peers: one socket both ways, and a socket each way.
int gRawFd = -1;
int gRawOut = -1;
int gRawIn = -1;
sp<IPerformance> gPerformance;
std::shared_ptr<hwtransport::RemoteObject> gRaw;

bool readFull(int fd, void* p, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, static_cast<char*>(p) + got, n - got);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

bool writeFull(int fd, const void* p, size_t n) {
    size_t put = 0;
    while (put < n) {
        ssize_t r = write(fd, static_cast<const char*>(p) + put, n - put);
        if (r <= 0) return false;
        put += static_cast<size_t>(r);
    }
    return true;
}

// The raw peer: each request starts with its own length and the reply length. It reads as
// much as has come, so a request that arrives whole takes one read, as few system calls as a
// peer can make. Requests come on in, replies go on out.
void rawServe(int fd, int out) {
    std::vector<char> buf(1 << 20);
    for (;;) {
        ssize_t got = read(fd, buf.data(), buf.size());
        if (got <= 0) _exit(0);
        uint32_t lens[2];
        if (static_cast<size_t>(got) < sizeof(lens) &&
            !readFull(fd, buf.data() + got, sizeof(lens) - static_cast<size_t>(got))) {
            _exit(0);
        }
        memcpy(lens, buf.data(), sizeof(lens));
        if (lens[0] < sizeof(lens) || lens[0] > buf.size() || lens[1] > buf.size() ||
            static_cast<size_t>(got) > lens[0]) {
            _exit(1);
        }
        if (static_cast<size_t>(got) < lens[0] &&
            !readFull(fd, buf.data() + got, lens[0] - static_cast<size_t>(got))) {
            _exit(0);
        }
        if (!writeFull(out, buf.data(), lens[1])) _exit(0);
    }
}

bool rawRoundTrip(int to, int from, const std::vector<char>& out, std::vector<char>* in) {
    return writeFull(to, out.data(), out.size()) && readFull(from, in->data(), in->size());
}

void perCall(benchmark::State& state, const char* name, uint64_t count) {
    state.counters[name] =
        benchmark::Counter(static_cast<double>(count), benchmark::Counter::kAvgIterations);
}

void rawRoundTrips(benchmark::State& state, int to, int from) {
    auto [req, rep] = wireSizes(shapes()[state.range(0)]);
    std::vector<char> out(req), in(rep);
    uint32_t lens[2] = {static_cast<uint32_t>(req), static_cast<uint32_t>(rep)};
    memcpy(out.data(), lens, sizeof(lens));
    const Counts before = counts();
    for (auto _ : state) {
        if (!rawRoundTrip(to, from, out, &in)) {
            state.SkipWithError("raw peer gone");
            return;
        }
    }
    perCall(state, "client_switches", counts().switches - before.switches);
}

void BM_RawSocket(benchmark::State& state) { rawRoundTrips(state, gRawFd, gRawFd); }
void BM_RawSocketEachWay(benchmark::State& state) { rawRoundTrips(state, gRawOut, gRawIn); }

Counts serverCounts() {
    hwtransport::Payload data, reply;
    Counts n;
    if (gRaw->transact(kCounts, data, &reply) == OK && reply.data.size() == sizeof(n)) {
        memcpy(&n, reply.data.data(), sizeof(n));
    }
    return n;
}

// Runs the loop of a call benchmark and reports, per call, the allocations each side makes and
// the times each side's threads give up the processor.
template <typename Call>
void countedCalls(benchmark::State& state, Call call) {
    const Counts serverBefore = serverCounts();
    const Counts clientBefore = counts();
    for (auto _ : state) {
        if (!call()) {
            state.SkipWithError("call failed");
            return;
        }
    }
    const Counts client = counts();
    const Counts server = serverCounts();
    perCall(state, "client_allocs", client.allocations - clientBefore.allocations);
    perCall(state, "server_allocs", server.allocations - serverBefore.allocations);
    perCall(state, "client_switches", client.switches - clientBefore.switches);
    perCall(state, "server_switches", server.switches - serverBefore.switches);
}

void BM_Transport(benchmark::State& state) {
    const Shape& s = shapes()[state.range(0)];
    hwtransport::Payload data, reply;
    countedCalls(state, [&] {
        // The request's bytes as a caller would hand them over, in room kept from call to call.
        data.data.assign(s.request.data.begin(), s.request.data.end());
        if (gRaw->transact(s.code, data, &reply) != OK) return false;
        benchmark::DoNotOptimize(reply.bufferData.data());
        return true;
    });
}

void BM_Hidl(benchmark::State& state) {
    bool record = state.range(0) == 1;
    countedCalls(state, [&] {
        if (record) {
            size_t items = 0;
            bool ok =
                gPerformance
                    ->getHIEmcdrvIowait([&](const ProcReqHal& hal) { items = hal.items.size(); })
                    .isOk();
            benchmark::DoNotOptimize(items);
            return ok;
        }
        Return<int32_t> r = gPerformance->enableMultiThreadOptimize();
        return r.isOk() && static_cast<int32_t>(r) == 0;
    });
}

BENCHMARK(BM_RawSocket)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_RawSocketEachWay)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_Transport)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_Hidl)->Arg(0)->Arg(1)->UseRealTime();

int serve() {
    ::android::hardware::configureRpcThreadpool(1, true);
    sp<IPerformance> service = new BenchPerformance();
    if (service->registerAsService("default") != OK ||
        hwtransport::addService(kRawDescriptor, "default",
                                hwtransport::Binder{std::make_shared<RawObject>(), nullptr}) !=
            OK) {
        return 1;
    }
    ::android::hardware::joinRpcThreadpool();
    return 1;
}

using bench_runs::outDir;
using bench_runs::RatioReporter;
using bench_runs::spawn;

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "--serve") == 0) return serve();

    bench_runs::initialize(argc, argv);

    // The raw peers are forked before any thread exists, and never touch the transport.
    int sv[2], requests[2], replies[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0 ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, requests) != 0 ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, replies) != 0) {
        return 1;
    }
    pid_t raw = fork();
    if (raw == 0) rawServe(sv[1], sv[1]);
    pid_t rawEachWay = fork();
    if (rawEachWay == 0) rawServe(requests[1], replies[1]);
    for (int fd : {sv[1], requests[1], replies[1]}) close(fd);
    gRawFd = sv[0];
    gRawOut = requests[0];
    gRawIn = replies[0];

    char tmpl[] = "/tmp/nuvex-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    device::exchangeRoot(tmpl);
    pid_t manager = spawn({outDir() + "/hwservicemanager"});
    for (int i = 0; i < 500 && !hwtransport::connectManager(); ++i) usleep(10000);
    pid_t server = spawn({outDir() + "/transport_bench", "--serve"});
    hwtransport::Binder rawObject;
    int rc = 1;
    gPerformance = IPerformance::getService("default");
    if (gPerformance != nullptr &&
        hwtransport::getService(kRawDescriptor, "default", true, &rawObject) == OK &&
        rawObject.remote) {
        gRaw = rawObject.remote;
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        for (size_t i = 0; i < shapes().size(); ++i) {
            std::string arg = "/" + std::to_string(i) + "/real_time_median";
            double one = reporter.times["BM_RawSocket" + arg];
            double eachWay = reporter.times["BM_RawSocketEachWay" + arg];
            double t = reporter.times["BM_Transport" + arg];
            double h = reporter.times["BM_Hidl" + arg];
            if (one > 0 && eachWay > 0 && t > 0 && h > 0) {
                auto [req, rep] = wireSizes(shapes()[i]);
                const double floor = std::min(one, eachWay);
                printf(
                    "%s reply (%zu request bytes, %zu reply bytes): raw round trip %.0f ns on one "
                    "socket, %.0f ns on a socket each way; against the faster, HIDL call = %.2f, "
                    "transport = %.2f\n",
                    shapes()[i].name, req, rep, one, eachWay, h / floor, t / floor);
            }
        }
        rc = 0;
    }
    gPerformance.clear();
    gRaw.reset();
    // Ended, not killed, so that a profiler running them writes what it found.
    for (pid_t pid : {server, manager, raw, rawEachWay}) {
        if (pid <= 0) continue;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    std::filesystem::remove_all(tmpl);
    return rc;
}
