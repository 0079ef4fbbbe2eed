// Round trip of a two-way call between two processes through the transport, against a raw
// Unix-socket round trip of the same byte counts, measured in the same run; the ratios are
// printed at the end.

#include <benchmark/benchmark.h>
#include <hwtransport/ServiceManager.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern char** environ;

using namespace hwtransport;
using android::OK;

namespace {

constexpr const char* kDescriptor = "vendor.nuvex.bench@1.0::IBench";

// A reply like a small result (a status and one value), and one like a read-instruction record
// (node path and an item table as buffers with their links).
struct Shape {
    const char* name;
    size_t replyData;
    size_t buffers;
    size_t bufferBytes;
};
const Shape kShapes[] = {{"small", 8, 0, 0}, {"record", 16, 14, 1200}};

void fillReply(const Shape& s, Payload* reply) {
    reply->data.assign(s.replyData, 1);
    size_t total = 0;
    for (size_t i = 0; i < s.buffers; ++i) {
        BufferObject b;
        b.length = s.bufferBytes / s.buffers;
        if (i > 0) {
            b.flags = BufferObject::kHasParent;
            b.parent = 0;
            b.parentOffset = 0;
        }
        reply->buffers.push_back(b);
    }
    Payload::bufferOffsets(reply->buffers, &total);
    reply->bufferData.assign(total, 2);
}

class BenchObject : public LocalObject {
  public:
    android::status_t onTransact(uint32_t code, Payload&, Payload* reply, uint32_t) override {
        if (code >= std::size(kShapes)) return android::BAD_VALUE;
        fillReply(kShapes[code], reply);
        return OK;
    }
};

// Wire sizes of the request and reply of a shape, so the raw round trip moves the same bytes.
std::pair<size_t, size_t> wireSizes(const Shape& s) {
    Payload req, rep;
    req.data.assign(4, 0);
    fillReply(s, &rep);
    std::vector<uint8_t> a, b;
    wire::Transaction tx;
    wire::encodeTransaction(1, tx, req, {}, &a);
    wire::encodeReply(1, OK, rep, {}, &b);
    return {a.size(), b.size()};
}

int gRawFd = -1;
std::shared_ptr<RemoteObject> gServer;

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

// The raw peer: each request starts with its own length and the reply length.
void rawServe(int fd) {
    std::vector<char> buf(1 << 20);
    for (;;) {
        uint32_t lens[2];
        if (!readFull(fd, lens, sizeof(lens))) _exit(0);
        if (lens[0] < sizeof(lens) || lens[0] > buf.size() || lens[1] > buf.size()) _exit(1);
        if (!readFull(fd, buf.data(), lens[0] - sizeof(lens))) _exit(0);
        if (!writeFull(fd, buf.data(), lens[1])) _exit(0);
    }
}

void BM_Transport(benchmark::State& state) {
    uint32_t code = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        Payload data, reply;
        data.data.assign(4, 0);
        if (gServer->transact(code, data, &reply) != OK) {
            state.SkipWithError("call failed");
            break;
        }
        benchmark::DoNotOptimize(reply.bufferData.data());
    }
}

void BM_RawSocket(benchmark::State& state) {
    auto [req, rep] = wireSizes(kShapes[state.range(0)]);
    std::vector<char> out(req), in(rep);
    uint32_t lens[2] = {static_cast<uint32_t>(req), static_cast<uint32_t>(rep)};
    memcpy(out.data(), lens, sizeof(lens));
    for (auto _ : state) {
        if (!writeFull(gRawFd, out.data(), out.size()) || !readFull(gRawFd, in.data(), in.size())) {
            state.SkipWithError("raw peer gone");
            break;
        }
    }
}

BENCHMARK(BM_Transport)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_RawSocket)->Arg(0)->Arg(1)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (!r.error_occurred) times[r.benchmark_name()] = r.GetAdjustedRealTime();
        }
    }
    std::map<std::string, double> times;
};

std::string outDir() { return std::filesystem::canonical("/proc/self/exe").parent_path().string(); }

pid_t spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0].c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

int serve() {
    configureThreadPool(1, true);
    if (addService(kDescriptor, "default", Binder{std::make_shared<BenchObject>(), nullptr}) !=
        OK) {
        return 1;
    }
    joinThreadPool();
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "--serve") == 0) return serve();

    // The raw peer is forked before any thread exists.
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 1;
    pid_t raw = fork();
    if (raw == 0) {
        close(sv[0]);
        rawServe(sv[1]);
    }
    close(sv[1]);
    gRawFd = sv[0];

    char tmpl[] = "/tmp/nuvex-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    setenv("NUVEX_ROOT", tmpl, 1);
    pid_t manager = spawn({outDir() + "/hwservicemanager"});
    for (int i = 0; i < 500 && !connectManager(); ++i) usleep(10000);
    pid_t server = spawn({outDir() + "/transport_bench", "--serve"});
    Binder b;
    int rc = 1;
    if (getService(kDescriptor, "default", true, &b) == OK && b.remote) {
        gServer = b.remote;
        benchmark::Initialize(&argc, argv);
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        for (size_t i = 0; i < std::size(kShapes); ++i) {
            std::string arg = "/" + std::to_string(i) + "/real_time";
            double t = reporter.times["BM_Transport" + arg];
            double r = reporter.times["BM_RawSocket" + arg];
            if (t > 0 && r > 0) {
                auto [req, rep] = wireSizes(kShapes[i]);
                printf("%s reply (%zu request bytes, %zu reply bytes): transport/raw = %.2f\n",
                       kShapes[i].name, req, rep, t / r);
            }
        }
        rc = 0;
    }
    gServer.reset();
    for (pid_t pid : {server, manager, raw}) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    std::filesystem::remove_all(tmpl);
    return rc;
}
