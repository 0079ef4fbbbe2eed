// Preloaded into the service program by its tests: a second of sleep lasts 10 ms, so the
// program's start-up wait does not hold the tests up.
#include <unistd.h>

extern "C" unsigned int sleep(unsigned int seconds) {
    usleep(static_cast<useconds_t>(seconds) * 10000);
    return 0;
}
