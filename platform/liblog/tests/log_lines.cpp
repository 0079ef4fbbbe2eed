// Logs numbered lines for the log tests: "line <n> <text>" for n from 0 to count - 1, then one
// line on standard output and one written straight to standard error, as a program's own
// output and a sanitizer's report would come.
//
//   log_lines <count> <text>

#include <log/log.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) return 64;
    const long count = strtol(argv[1], nullptr, 10);
    for (long n = 0; n < count; ++n)
        __android_log_print(ANDROID_LOG_INFO, "lines", "line %ld %s", n, argv[2]);
    printf("printed after %ld\n", count);
    fflush(stdout);
    const char direct[] = "written after the lines\n";
    return write(STDERR_FILENO, direct, strlen(direct)) < 0 ? 1 : 0;
}
