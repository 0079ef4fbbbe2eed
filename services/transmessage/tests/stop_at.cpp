// Preloaded into the service program by its tests: the process stops dead, as a kill stops it,
// at a numbered step of what it does to stored files, so that a test can stop a save at each of
// its steps and see what the program's next start makes of it.
//
// Steps are counted from the process's start: each write to a regular file counts twice (before
// it, and half way through it, when half of its bytes are written), each flush, truncation,
// rename, link and removal once, before it is done.
//   NUVEX_STOP_AT=<file>     the process is killed (SIGKILL) at the step whose number the file (a
//                            host path) holds, read at each step, so that a test may name a step
//                            of a program that already runs
//   NUVEX_STEP_TRACE=<file>  each step is appended to the file (a host path) as a line
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<long> gSteps{0};

long stopAt() {
    const char* file = getenv("NUVEX_STOP_AT");
    int fd = file != nullptr ? open(file, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) return 0;
    char text[32] = {};
    ssize_t n = read(fd, text, sizeof(text) - 1);
    close(fd);
    return n > 0 ? atol(text) : 0;
}

void trace(long step, const char* what, const char* name) {
    const char* file = getenv("NUVEX_STEP_TRACE");
    if (file == nullptr) return;
    int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char line[512];
    int n = snprintf(line, sizeof(line), "%ld %s %s\n", step, what, name != nullptr ? name : "");
    if (n > 0) syscall(SYS_write, fd, line, static_cast<size_t>(n) < sizeof(line) ? n : 0);
    close(fd);
}

// Counts a step; true when the process is to stop there.
bool step(const char* what, const char* name = nullptr) {
    long n = ++gSteps;
    trace(n, what, name);
    return n == stopAt();
}

void stop() { syscall(SYS_kill, getpid(), SIGKILL); }

bool counted(int fd, bool folders) {
    struct stat st;
    return fd > 2 && fstat(fd, &st) == 0 &&
           (S_ISREG(st.st_mode) || (folders && S_ISDIR(st.st_mode)));
}

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// A write of size bytes by put(n), which writes the first n of them.
template <typename Put>
ssize_t written(int fd, size_t size, Put put) {
    if (counted(fd, false)) {
        if (step("write")) stop();
        if (step("half a write")) {
            if (size > 1) put(size / 2);
            stop();
        }
    }
    return put(size);
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* data, size_t size) {
    static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    return written(fd, size, [&](size_t n) { return real(fd, data, n); });
}
ssize_t pwrite(int fd, const void* data, size_t size, off_t at) {
    static auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    return written(fd, size, [&](size_t n) { return real(fd, data, n, at); });
}
ssize_t pwrite64(int fd, const void* data, size_t size, off64_t at) {
    static auto real = next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    return written(fd, size, [&](size_t n) { return real(fd, data, n, at); });
}

int fsync(int fd) {
    static auto real = next<int (*)(int)>("fsync");
    if (counted(fd, true) && step("fsync")) stop();
    return real(fd);
}
int fdatasync(int fd) {
    static auto real = next<int (*)(int)>("fdatasync");
    if (counted(fd, true) && step("fdatasync")) stop();
    return real(fd);
}
int ftruncate(int fd, off_t size) {
    static auto real = next<int (*)(int, off_t)>("ftruncate");
    if (counted(fd, false) && step("ftruncate")) stop();
    return real(fd, size);
}
int ftruncate64(int fd, off64_t size) {
    static auto real = next<int (*)(int, off64_t)>("ftruncate64");
    if (counted(fd, false) && step("ftruncate")) stop();
    return real(fd, size);
}

int renameat(int from, const char* a, int to, const char* b) {
    static auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    if (step("rename", b)) stop();
    return real(from, a, to, b);
}
int renameat2(int from, const char* a, int to, const char* b, unsigned flags) {
    static auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    if (step("rename", b)) stop();
    return real(from, a, to, b, flags);
}
int rename(const char* a, const char* b) { return renameat(AT_FDCWD, a, AT_FDCWD, b); }
int linkat(int from, const char* a, int to, const char* b, int flags) {
    static auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
    if (step("link", b)) stop();
    return real(from, a, to, b, flags);
}
int link(const char* a, const char* b) { return linkat(AT_FDCWD, a, AT_FDCWD, b, 0); }
int unlinkat(int dir, const char* name, int flags) {
    static auto real = next<int (*)(int, const char*, int)>("unlinkat");
    if (step("unlink", name)) stop();
    return real(dir, name, flags);
}
int unlink(const char* name) { return unlinkat(AT_FDCWD, name, 0); }

}  // extern "C"
