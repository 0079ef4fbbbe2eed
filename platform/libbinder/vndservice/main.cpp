// Talks to the services of the vendor binder from a shell:
//   vndservice list
//   vndservice check SERVICE
//   vndservice call SERVICE CODE [i32 N | i64 N | s16 STR | null]...
// A call prints the reply parcel as 32-bit words with their bytes as text.

#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <ctype.h>
#include <hwtransport/ServiceManager.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cerrno>
#include <string>

using namespace android;

namespace {

int usage() {
    fprintf(stderr,
            "usage: vndservice list\n"
            "       vndservice check SERVICE\n"
            "       vndservice call SERVICE CODE [i32 N | i64 N | s16 STR | null]...\n");
    // Command-line mistakes exit with 64; a missing manager or service and a failed call exit with
    // 1.
    return 64;
}

// Base 0 lets the prefix choose: 16, 0x10 and 020 are the same number. On failure out is left
// alone.
bool parseInt(const char* text, long long lo, long long hi, long long* out) {
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(text, &end, 0);
    // errno catches overflow, which is why it is cleared first; end == text catches empty text,
    // and *end trailing characters as in "5x".
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

void printReply(const Parcel& reply) {
    const uint8_t* p = reply.data();
    size_t n = reply.dataSize();
    printf("Result: %zu bytes\n", n);
    for (size_t line = 0; line < n; line += 16) {
        std::string words, text;
        for (size_t w = line; w < line + 16 && w < n; w += 4) {
            uint32_t v = 0;
            // A reply whose size is no multiple of 4 ends in a partial word; v starts at 0, so the
            // missing bytes count as zero.
            memcpy(&v, p + w, n - w >= 4 ? 4 : n - w);
            char buf[16];
            snprintf(buf, sizeof(buf), " %08x", v);
            words += buf;
        }
        for (size_t b = line; b < line + 16 && b < n; ++b) {
            text += isprint(p[b]) ? static_cast<char>(p[b]) : '.';
        }
        // Four words of 9 characters fill the 36 columns, so the text column lines up on a shorter
        // last line too.
        printf("  0x%04zx:%-36s '%s'\n", line, words.c_str(), text.c_str());
    }
}

// The tool speaks to a running device only: without its vendor-binder service manager, the
// in-process registry that a program falls back to would answer an empty list.
bool managerRuns() {
    hwtransport::Binder manager;
    // The zero wait makes a missing daemon show at once, where defaultServiceManager would wait
    // for it.
    status_t err = hwtransport::getService(vndbinder::kManagerDescriptor,
                                           vndbinder::kManagerInstance, int64_t{0}, &manager);
    if (err == NO_INIT) {
        fprintf(stderr, "vndservice: no service manager at %s\n",
                hwtransport::managerEndpoint().c_str());
        return false;
    }
    // A registration can be found although its process has gone, hence the isAlive check.
    if (err != OK || manager.remote == nullptr || !manager.remote->isAlive()) {
        fprintf(stderr, "vndservice: no vendor binder service manager runs on this device\n");
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string cmd = argv[1];
    // Has to come before defaultServiceManager, whose result doesn't tell which kind of manager
    // was picked.
    if ((cmd == "list" || cmd == "check" || cmd == "call") && !managerRuns()) return 1;
    sp<IServiceManager> sm = defaultServiceManager();
    if (cmd == "list" && argc == 2) {
        for (const auto& name : sm->listServices()) printf("%s\n", String8(name).c_str());
        return 0;
    }
    if (cmd == "check" && argc == 3) {
        bool found = sm->checkService(String16(argv[2])) != nullptr;
        printf("Service %s:%s found\n", argv[2], found ? "" : " not");
        // The exit status carries the answer as well, for use in scripts.
        return found ? 0 : 1;
    }
    if (cmd != "call" || argc < 4) return usage();
    long long code = 0;
    if (!parseInt(argv[3], 0, 0xffffffffLL, &code)) {
        fprintf(stderr, "vndservice: bad code '%s'\n", argv[3]);
        return 64;
    }
    Parcel data;
    for (int i = 4; i < argc; ++i) {
        std::string kind = argv[i];
        long long v = 0;
        if (kind == "null") {
            // Written as a null binder, a single word of -1.
            data.writeStrongBinder(nullptr);
            continue;
        }
        if (i + 1 >= argc) {
            fprintf(stderr, "vndservice: '%s' needs a value\n", kind.c_str());
            return 64;
        }
        const char* value = argv[++i];
        // The range spans signed and unsigned 32-bit values, so -1 and 0xffffffff write the same
        // word. A number that doesn't parse falls through to the last branch, like an unknown
        // kind.
        if (kind == "i32" && parseInt(value, INT32_MIN, 0xffffffffLL, &v)) {
            data.writeInt32(static_cast<int32_t>(v));
        } else if (kind == "i64" && parseInt(value, INT64_MIN, INT64_MAX, &v)) {
            data.writeInt64(v);
        } else if (kind == "s16") {
            data.writeString16(String16(value));
        } else {
            fprintf(stderr, "vndservice: bad argument '%s %s'\n", kind.c_str(), value);
            return 64;
        }
    }
    // Looked up only after all arguments have parsed, and without waiting, so a missing service is
    // reported at once.
    sp<IBinder> service = sm->checkService(String16(argv[2]));
    if (service == nullptr) {
        fprintf(stderr, "vndservice: service %s does not exist\n", argv[2]);
        return 1;
    }
    Parcel reply;
    status_t err = service->transact(static_cast<uint32_t>(code), data, &reply);
    if (err != OK) {
        fprintf(stderr, "vndservice: call failed: %d\n", err);
        return 1;
    }
    printReply(reply);
    return 0;
}
