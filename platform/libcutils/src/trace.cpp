/*
 * Keeps the enabled trace tags and, while at least one TraceRecorder exists, a process-wide list
 * of section begins and ends. The tags come from a property on first use, unless a test sets them
 * earlier. Recorders hold no events of their own: they count themselves in the shared recording
 * and read copies of its list.
 */
#include <cutils/properties.h>
#include <cutils/trace.h>
#include <cutils/trace_recorder.h>

#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>

namespace {

std::atomic<uint64_t> gTags{0};
std::once_flag gTagsLoaded;
// Set once the tags are known, so that every trace section after the first asks only this.
std::atomic<bool> gTagsKnown{false};

// Whichever caller comes first settles the one-time load. Passing an empty function uses it up, so
// a later first read cannot replace tags that were set explicitly.
void loadTagsOnce(void (*load)()) {
    if (gTagsKnown.load(std::memory_order_acquire)) return;
    std::call_once(gTagsLoaded, load);
    gTagsKnown.store(true, std::memory_order_release);
}

struct Recording {
    std::mutex lock;
    int active = 0;
    std::vector<nuvex::trace::TraceEvent> events;
};

Recording& recording() {
    // Never deleted, so sections that end during process exit still find a valid lock.
    static Recording* r = new Recording;
    return *r;
}

void record(bool begin, const char* name) {
    Recording& r = recording();
    std::lock_guard<std::mutex> guard(r.lock);
    // Tags are not checked here; callers do that before beginning a section.
    if (r.active > 0) {
        r.events.push_back({begin, begin && name ? name : "", static_cast<pid_t>(syscall(SYS_gettid))});
    }
}

void loadTags() {
    char value[PROPERTY_VALUE_MAX];
    property_get("debug.atrace.tags.enableflags", value, "0");
    // Base 0 accepts decimal, octal and hex: "0x800" gives 2048, which is bit 11, ATRACE_TAG_HAL.
    // Text without a number gives 0.
    gTags.store(strtoull(value, nullptr, 0), std::memory_order_relaxed);
}

}  // namespace

extern "C" uint64_t atrace_get_enabled_tags(void) {
    loadTagsOnce(loadTags);
    return gTags.load(std::memory_order_relaxed);
}

extern "C" void atrace_update_tags(void) {
    loadTagsOnce([] {});
    loadTags();
}

extern "C" void atrace_begin_body(const char* name) { record(true, name); }
extern "C" void atrace_end_body(void) { record(false, nullptr); }

namespace nuvex::trace {

void setEnabledTags(uint64_t tags) {
    loadTagsOnce([] {});
    gTags.store(tags, std::memory_order_relaxed);
}

TraceRecorder::TraceRecorder() {
    Recording& r = recording();
    std::lock_guard<std::mutex> guard(r.lock);
    // Only the first of several overlapping recorders starts with an empty list; a nested one also
    // sees the events recorded before it.
    if (r.active++ == 0) r.events.clear();
}

TraceRecorder::~TraceRecorder() {
    Recording& r = recording();
    std::lock_guard<std::mutex> guard(r.lock);
    if (--r.active == 0) r.events.clear();
}

std::vector<TraceEvent> TraceRecorder::events() const {
    Recording& r = recording();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.events;
}

std::vector<std::string> TraceRecorder::begun() const {
    std::vector<std::string> names;
    for (const TraceEvent& e : events()) {
        if (e.begin) names.push_back(e.name);
    }
    return names;
}

bool TraceRecorder::balanced() const {
    std::map<pid_t, int> depth;
    for (const TraceEvent& e : events()) {
        int& d = depth[e.tid];
        d += e.begin ? 1 : -1;
        // Begin, end, end on one thread runs 1, 0, -1 and fails here, even if a later begin would
        // bring the sum back to zero.
        if (d < 0) return false;
    }
    for (const auto& [tid, d] : depth) {
        if (d != 0) return false;
    }
    return true;
}

void TraceRecorder::clear() {
    Recording& r = recording();
    std::lock_guard<std::mutex> guard(r.lock);
    r.events.clear();
}

}  // namespace nuvex::trace
