#include <log/log.h>
#include <log/log_capture.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <string_view>

namespace {

struct CaptureState {
    std::mutex lock;
    int active = 0;
    bool echo = true;
    std::vector<nuvex::log::LogEntry> entries;
};

CaptureState& capture() {
    static CaptureState* state = new CaptureState;  // outlives static destructors
    return *state;
}

// The file standard error goes to, when the environment names it (NUVEX_LOG_FILE): kept, like
// the platform's log buffer, to its newest lines. When the next line would take it past its
// bound (NUVEX_LOG_FILE_KB, 4096 by default), it becomes "<file>.1", replacing the older
// generation, and standard error (and standard output, when it went there too) starts a new file.
class LogFile {
  public:
    static LogFile& get() {
        static LogFile* file = new LogFile();  // outlives static destructors
        return *file;
    }

    void write(const std::string& lines) {
        if (!mKept) {
            fwrite(lines.data(), 1, lines.size(), stderr);
            return;
        }
        std::lock_guard<std::mutex> guard(mLock);
        struct stat st;
        if (fstat(STDERR_FILENO, &st) == 0 && st.st_size > 0 &&
            static_cast<off_t>(st.st_size + lines.size()) > mBound) {
            turn(st);
        }
        fwrite(lines.data(), 1, lines.size(), stderr);
    }

  private:
    LogFile() {
        const char* path = getenv("NUVEX_LOG_FILE");
        if (path == nullptr || path[0] == '\0') return;
        mPath = path;
        const char* kb = getenv("NUVEX_LOG_FILE_KB");
        long bound = kb != nullptr ? strtol(kb, nullptr, 10) : 0;
        mBound = static_cast<off_t>(bound > 0 ? bound : 4096) * 1024;
        // Only the file this process writes to: a name of another is left alone.
        struct stat named, err;
        mKept = stat(path, &named) == 0 && fstat(STDERR_FILENO, &err) == 0 &&
                sameFile(named, err) && S_ISREG(err.st_mode);
    }

    static bool sameFile(const struct stat& a, const struct stat& b) {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    }

    void turn(const struct stat& current) {
        struct stat named;
        // Another process of the same log (a child) may have turned it already.
        if (stat(mPath.c_str(), &named) == 0 && sameFile(named, current)) {
            rename(mPath.c_str(), (mPath + ".1").c_str());
        }
        int fd = open(mPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) return;  // the lines go on where they went
        struct stat out;
        if (fstat(STDOUT_FILENO, &out) == 0 && sameFile(out, current)) {
            fflush(stdout);
            dup2(fd, STDOUT_FILENO);
        }
        dup2(fd, STDERR_FILENO);
        close(fd);
    }

    std::mutex mLock;
    std::string mPath;
    off_t mBound = 0;
    bool mKept = false;
};

char priorityLetter(int prio) {
    static const char kLetters[] = "??VDIWEFS";
    return (prio >= 0 && prio <= ANDROID_LOG_SILENT) ? kLetters[prio] : '?';
}

void emit(int prio, const char* tag, const char* text) {
    CaptureState& c = capture();
    bool echo = true;
    {
        std::lock_guard<std::mutex> guard(c.lock);
        if (c.active > 0) {
            c.entries.push_back({prio, tag ? tag : "", text ? text : ""});
            echo = c.echo;
        }
    }
    if (!echo) return;
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm local{};
    localtime_r(&tv.tv_sec, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%m-%d %H:%M:%S", &local);
    char header[256];
    snprintf(header, sizeof header, "%s.%03ld %5d %5ld %c %-8s: ", stamp,
             static_cast<long>(tv.tv_usec / 1000), getpid(), static_cast<long>(syscall(SYS_gettid)),
             priorityLetter(prio), tag ? tag : "");
    // Each line of the message under a header of its own, as logcat prints it, so that no text
    // reads as a line of another tag; other control characters escaped.
    std::string lines = header;
    std::string_view rest = text ? text : "";
    if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
    for (char c : rest) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '\n') {
            lines.append("\n").append(header);
        } else if (u < 0x20 || u == 0x7f) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02x", u);
            lines.append(escaped);
        } else {
            lines.push_back(c);
        }
    }
    lines.push_back('\n');
    // One write for the whole message keeps it whole among the lines of concurrent threads.
    LogFile::get().write(lines);
}

}  // namespace

extern "C" int __android_log_write(int prio, const char* tag, const char* text) {
    emit(prio, tag, text);
    return 1;
}

extern "C" int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
    char buf[1024];
    vsnprintf(buf, sizeof buf, fmt, ap);
    emit(prio, tag, buf);
    return 1;
}

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = __android_log_vprint(prio, tag, fmt, ap);
    va_end(ap);
    return r;
}

extern "C" int android_errorWriteLog(int tag, const char* subTag) {
    char buf[128];
    snprintf(buf, sizeof buf, "0x%08x %s", static_cast<unsigned>(tag), subTag ? subTag : "");
    emit(ANDROID_LOG_WARN, "event_log", buf);
    return 0;
}

extern "C" void __android_log_assert(const char* cond, const char* tag, const char* fmt, ...) {
    char buf[1024];
    if (fmt) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(buf, sizeof buf, fmt, ap);
        va_end(ap);
    } else if (cond) {
        snprintf(buf, sizeof buf, "Assertion failed: %s", cond);
    } else {
        snprintf(buf, sizeof buf, "Unspecified assertion failed");
    }
    emit(ANDROID_LOG_FATAL, tag, buf);
    // Death tests match on standard error: make sure the message is there even when captured.
    fprintf(stderr, "%s\n", buf);
    fflush(stderr);
    abort();
}

namespace nuvex::log {

LogCapture::LogCapture(bool echo) {
    CaptureState& c = capture();
    std::lock_guard<std::mutex> guard(c.lock);
    if (c.active++ == 0) c.entries.clear();
    c.echo = echo;
}

LogCapture::~LogCapture() {
    CaptureState& c = capture();
    std::lock_guard<std::mutex> guard(c.lock);
    if (--c.active == 0) {
        c.entries.clear();
        c.echo = true;
    }
}

std::vector<LogEntry> LogCapture::entries() const {
    CaptureState& c = capture();
    std::lock_guard<std::mutex> guard(c.lock);
    return c.entries;
}

bool LogCapture::contains(std::string_view text) const {
    for (const LogEntry& e : entries()) {
        if (e.message.find(text) != std::string::npos) return true;
    }
    return false;
}

void LogCapture::clear() {
    CaptureState& c = capture();
    std::lock_guard<std::mutex> guard(c.lock);
    c.entries.clear();
}

}  // namespace nuvex::log
