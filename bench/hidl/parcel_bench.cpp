// The getHIEmcdrvIowait reply (a record holding a node path and 40 items of two strings each)
// written into a parcel and read back, against a memcpy of the same bytes measured in the same
// run. Printed at the end as ratios to the copy.

#include <benchmark/benchmark.h>
#include <hidl/HidlBinderSupport.h>
#include <hidl_machinery/Machinery.h>
#include <string.h>
#include <vendor/nuvex/hardware/performance/1.0/types.h>

#include <map>
#include <string>
#include <vector>

namespace {

using ::android::OK;
using ::android::hardware::FlatParcel;
using ::android::hardware::Parcel;
using ::android::hardware::Status;
using ::vendor::nuvex::hardware::performance::V1_0::ProcReqHal;

ProcReqHal makeReply() {
    ProcReqHal hal;
    hal.node = "/proc/vosk_healthinfo/emcdrv_iowait";
    hal.items.resize(40);
    for (size_t i = 0; i < hal.items.size(); ++i) {
        hal.items[i].key = "emcdrv_iowait_" + std::to_string(i);
        hal.items[i].separator = ":";
        hal.items[i].flag = static_cast<int32_t>(i & 1);
    }
    return hal;
}

void writeReply(Parcel* p, const ProcReqHal& hal) {
    ::android::hardware::writeToParcel(Status::ok(), p);
    ::hidl_machinery::writeValues(*p, hal);
}

size_t readReply(const Parcel& p) {
    Status status;
    const ProcReqHal* hal = nullptr;
    if (::android::hardware::readFromParcel(&status, p) != OK ||
        ::hidl_machinery::readBuffered(p, &hal) != OK) {
        return 0;
    }
    return hal->items.size();
}

// Every byte the reply carries: its stream and its buffers.
size_t replyBytes() {
    Parcel p;
    writeReply(&p, makeReply());
    FlatParcel flat;
    p.flatten(&flat);
    return flat.data.size() + flat.bufferData.size();
}

void BM_MemcpyReplyBytes(benchmark::State& state) {
    std::vector<uint8_t> from(replyBytes(), 0x5a);
    std::vector<uint8_t> to(from.size());
    for (auto _ : state) {
        memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * from.size()));
}

void BM_ParcelWriteRead(benchmark::State& state) {
    ProcReqHal hal = makeReply();
    for (auto _ : state) {
        Parcel p;
        writeReply(&p, hal);
        benchmark::DoNotOptimize(readReply(p));
    }
}

// As a transport carries it: written, flattened, rebuilt with validation, read.
void BM_ParcelThroughFlatForm(benchmark::State& state) {
    ProcReqHal hal = makeReply();
    for (auto _ : state) {
        Parcel p;
        writeReply(&p, hal);
        FlatParcel flat;
        p.flatten(&flat);
        Parcel q;
        q.setFromFlat(std::move(flat), false);
        benchmark::DoNotOptimize(readReply(q));
    }
}

BENCHMARK(BM_MemcpyReplyBytes);
BENCHMARK(BM_ParcelWriteRead);
BENCHMARK(BM_ParcelThroughFlatForm);

// Prints each parcel benchmark's time as a multiple of the copy's.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // The median of the repetitions when there are some, else the one run.
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                times_[run.run_name.str()] = run.GetAdjustedRealTime();
            } else if (run.run_type == Run::RT_Iteration && run.repetitions <= 1) {
                times_[run.run_name.str()] = run.GetAdjustedRealTime();
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        auto base = times_.find("BM_MemcpyReplyBytes");
        if (base == times_.end() || base->second <= 0) return;
        printf("\nreply of getHIEmcdrvIowait, %zu bytes; time as a multiple of memcpy:\n",
               replyBytes());
        for (const auto& t : times_) {
            if (t.first == base->first) continue;
            printf("  %-28s %8.1fx\n", t.first.c_str(), t.second / base->second);
        }
    }

  private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    // Repeated, reported as aggregates, compared by their medians; flags given override these.
    std::vector<char*> args = {argv[0]};
    char repetitions[] = "--benchmark_repetitions=5";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    args.insert(args.end(), {repetitions, aggregates});
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
