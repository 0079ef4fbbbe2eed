// Offline tuning run: feeds input/audio_16bit.pcm through the haptic algorithm with the tuning in
// input/, writing driver lines to input/haptic_audio. Run from the directory that holds input/.
#include <stdio.h>
#include <stdlib.h>

#include <new>

#include "quorix_haptic.h"
#include "quorix_log.h"

namespace {
constexpr size_t kPiece = 16384;
}

// Reads the next piece of the file, reopening it at the saved position; bytes read, 0 at the
// end, -1 on failure.
static long readPCMData(const char* path, long* offset, uint8_t* buf, size_t size) {
    FILE* f = fopen(path, "rb");
    if (f == nullptr) {
        QX_LOGE("open file failed");
        return -1;
    }
    if (fseek(f, *offset, SEEK_SET) != 0) {
        QX_LOGE("read file data failed");
        fclose(f);
        return -1;
    }
    const size_t n = fread(buf, 1, size, f);
    if (n == 0) {
        const bool failed = ferror(f) != 0;
        fclose(f);
        if (failed) {
            QX_LOGE("read file data failed");
            return -1;
        }
        QX_LOGI("read file data end");
        return 0;
    }
    fclose(f);
    *offset += static_cast<long>(n);
    return static_cast<long>(n);
}

int main() {
    HapticMediaInfo media = {2, 16, 48000, 1, 15, 16, 8, 1};
    uint32_t size = 0;
    if (quorix_haptic_get_size(&size) != 0) {
        QX_LOGE("quorix get size failed");
        return -1;
    }
    void* mem = calloc(1, size);
    if (mem == nullptr) {
        QX_LOGE("quorix haptic malloc memory failed");
        return -1;
    }
    auto* ctx = new (mem) quorix_haptic();
    if (quorix_haptic_init(ctx, &media, "input/quorix_haptic_params.bin", "input/qx8697_haptic",
                           "input/haptic_audio") != 0) {
        QX_LOGE("quorix haptic init failed");
        free(mem);
        return -1;
    }
    static uint8_t piece[kPiece];
    long offset = 0;
    for (;;) {
        const long n = readPCMData("input/audio_16bit.pcm", &offset, piece, sizeof(piece));
        if (n < 0) {
            QX_LOGE("read file error");
            break;
        }
        if (n == 0) {
            QX_LOGI("read file end");
            break;
        }
        // Only the bytes read: a short last piece carries nothing beyond them.
        quorix_haptic_handle(ctx, piece, static_cast<uint32_t>(n));
    }
    QX_LOGI("quorix haptic test end!");
    free(mem);
    return 0;
}
