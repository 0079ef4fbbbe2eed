// Signal chain: blocks of up to 1024 frames through AGC, filtering, averaging and peak following.
#include <stdlib.h>
#include <string.h>

#include "fixed_point.h"
#include "quorix_haptic.h"
#include "quorix_log.h"

using namespace quorix;

namespace {

int16_t smallerMagnitude(int16_t l, int16_t r) {
    // Magnitudes are taken in 32 bits because 32768, the magnitude of -32768, does not fit in
    // int16_t. On a tie r wins, so 5 and -5 give -5.
    int32_t al = l < 0 ? -static_cast<int32_t>(l) : l;
    int32_t ar = r < 0 ? -static_cast<int32_t>(r) : r;
    return al < ar ? l : r;
}

int16_t rectify(int16_t v) { return to16(v < 0 ? -static_cast<int32_t>(v) : v); }

}  // namespace

// Runs one interleaved stereo buffer through the chain in blocks; data is only read. Filter
// histories, sums and peaks live in ctx, so consecutive calls continue one signal. An api_mode of
// 0 leaves all of that untouched, and a length of 0 processes no block.
int quorix_haptic_handle(quorix_haptic* ctx, const void* data, uint32_t length) {
    if (ctx->mode.api_mode == 0) {
        if (ctx->mode.debug & QDBG_HANDLE) QX_LOGI("haptic algo bypass");
        return 0;
    }
    if (ctx->mode.debug & QDBG_HANDLE) QX_LOGI("haptic algo handle");

    auto* main = static_cast<int16_t*>(calloc(QUORIX_BLOCK_FRAMES, sizeof(int16_t)));
    if (main == nullptr) {
        QX_LOGE("haptic buf calloc failed");
        return -1;
    }
    auto* left = static_cast<int16_t*>(calloc(QUORIX_BLOCK_FRAMES, sizeof(int16_t)));
    if (left == nullptr) {
        QX_LOGE("haptic left buf calloc failed");
        free(main);
        return -1;
    }
    auto* right = static_cast<int16_t*>(calloc(QUORIX_BLOCK_FRAMES, sizeof(int16_t)));
    if (right == nullptr) {
        QX_LOGE("haptic right buf calloc failed");
        free(main);
        free(left);
        return -1;
    }

    if (ctx->mode.debug & QDBG_DUMP_INPUT) {
        quorix_write_pcm("/data/quorix/audio_input.pcm", data, length);
    }
    // Capacity going in, frames delivered coming out. It drops below the full block only once the
    // input runs short: 4100 bytes of 16-bit stereo give 1024 frames, then 1, and the loop ends.
    uint32_t frames = QUORIX_BLOCK_FRAMES;
    uint32_t remaining = length;
    while (remaining > 0) {
        // Clearing is needed for each block: the chain works in place, so old results are still
        // here, and several audio modes never write left and right.
        memset(main, 0, frames * sizeof(int16_t));
        memset(left, 0, frames * sizeof(int16_t));
        memset(right, 0, frames * sizeof(int16_t));
        quorix_data_format(ctx, static_cast<const uint8_t*>(data), length, &remaining, main,
                           &frames, left, right);
        quorix_haptic_algo(ctx, main, frames, left, right);
    }
    free(main);
    free(left);
    free(right);
    return 0;
}

// Splits the next block into 16-bit channels. The read position is derived from total and
// *remaining, so total must stay the same across the calls for one buffer. *frames holds the room
// in the arrays on entry and the frames written on return.
int quorix_data_format(quorix_haptic* ctx, const uint8_t* data, uint32_t total, uint32_t* remaining,
                       int16_t* main, uint32_t* frames, int16_t* left, int16_t* right) {
    const int32_t bits = ctx->media.bits_per_sample;
    const uint32_t sampleBytes = bits == 16 ? 2 : 4;
    const uint8_t* p = data + (total - *remaining);
    uint32_t available = *remaining / sampleBytes;
    // Counts single samples, two to a frame. An odd last sample is consumed without producing a
    // frame, so *remaining still shrinks and the caller's loop ends.
    uint32_t s = 2 * *frames < available ? 2 * *frames : available;
    if (s == 0) {
        // Trailing bytes that do not make a whole sample are dropped.
        *remaining = 0;
        *frames = 0;
        return 0;
    }
    const uint32_t n = s / 2;
    const int32_t audioMode = ctx->mode.audio_mode;
    for (uint32_t i = 0; i < n; ++i) {
        int16_t lr[2];
        for (int k = 0; k < 2; ++k) {
            const uint8_t* q = p + (2 * i + k) * sampleBytes;
            if (bits == 16) {
                // Copying bytes instead of casting the pointer keeps the read valid when the input
                // is not aligned to the sample size.
                memcpy(&lr[k], q, 2);
            } else {
                int32_t v;
                memcpy(&v, q, 4);
                // Widths other than 16 and 32 bits sit in the low 24 bits of a 4-byte word, so
                // 8388607 becomes 32767. Rounding goes toward zero: a 32-bit -65537 gives -1,
                // where a plain arithmetic shift would give -2.
                lr[k] = to16(sym_shr(v, bits == 32 ? 16 : 8));
            }
        }
        const int16_t l = lr[0], r = lr[1];
        switch (audioMode) {
            case 1:
                main[i] = l;
                break;
            case 2:
                main[i] = r;
                break;
            case 3:
                // The sum is formed in 32 bits, so two samples of 32767 average to 32767 without
                // overflow. Odd negative sums round down: -3 gives -2.
                main[i] = static_cast<int16_t>(floor_half(static_cast<int32_t>(l) + r));
                break;
            case 4:
                main[i] = smallerMagnitude(l, r);
                break;
            case 5:
            case 6:
                main[i] = smallerMagnitude(l, r);
                left[i] = l;
                right[i] = r;
                break;
            case 7:
                main[i] = l;
                left[i] = l;
                right[i] = r;
                break;
            default:
                break;
        }
    }
    *remaining -= s * sampleBytes;
    *frames = n;
    if (ctx->mode.debug & QDBG_DUMP_FORMAT) {
        quorix_write_pcm("/data/quorix/data_format.pcm", main, n * sizeof(int16_t));
    }
    return 0;
}

// Scales all three arrays in place, in two steps of multiply and shift. With gain 256 and
// gain_coeff 7, a sample of 1000 becomes 2000; vol_ratio 64 and vol_coeff 7 then bring it back to
// 1000.
int quorix_haptic_agc_process(quorix_agc* agc, int16_t* main, uint32_t n, int16_t* left,
                              int16_t* right) {
    int16_t* arrays[3] = {main, left, right};
    for (int16_t* a : arrays) {
        for (uint32_t i = 0; i < n; ++i) {
            // This product wraps at 32 bits, while the one below is kept in 64. Both results keep
            // their low 16 bits instead of saturating, so 40000 turns into -25536.
            int16_t x = to16(sym_shr(mul32(a[i], agc->gain), agc->gain_coeff));
            a[i] = to16(sym_shr(static_cast<int64_t>(x) * agc->vol_ratio, agc->vol_coeff));
        }
    }
    if (agc->debug & QDBG_DUMP_AGC) {
        quorix_write_pcm("/data/quorix/haptic_agc.pcm", main, n * sizeof(int16_t));
    }
    return 0;
}

// Second-order recursive filter, run in place. Each product wraps to 32 bits but their sum is held
// in 64. With b0 16384, shift 14 and the other coefficients 0, samples pass unchanged.
void quorix_biquad(const quorix_biquad_coeffs& c, quorix_biquad_history& h, int16_t* data,
                   uint32_t n) {
    const int64_t shift = to16(c.shift);
    int32_t x2 = h.x2, x1 = h.x1, y2 = h.y2, y1 = h.y1;
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t x = data[i];
        int64_t acc = static_cast<int64_t>(mul32(c.b0, x)) + mul32(c.b1, x1) + mul32(c.b2, x2) -
                      mul32(c.a1, y1) - mul32(c.a2, y2);
        const int32_t y = low32(sym_shr(acc, shift));
        x2 = x1;
        x1 = x;
        y2 = y1;
        // Feedback keeps the 32-bit result; only the stored sample is cut to 16 bits. Feeding back
        // data[i] instead would change the response whenever y exceeds the 16-bit range.
        y1 = y;
        data[i] = to16(y);
    }
    // Written back so that the next block continues where this one stopped; with n of 0 the
    // history stays as it was.
    h = {x2, x1, y2, y1};
}

// Coefficient sets may be shared between channels, but every channel and stage needs its own
// history. In modes 6 and 7 left passes two filters in series, the second reading the first one's
// output; mode 7 leaves right unfiltered.
int quorix_haptic_butter_process(quorix_butter* b, int16_t* main, uint32_t n, int16_t* left,
                                 int16_t* right, int32_t audio_mode) {
    quorix_biquad(b->set1, b->main, main, n);
    if (audio_mode == 6 || audio_mode == 7) {
        quorix_biquad(b->set2, b->left2, left, n);
        quorix_biquad(b->set3, b->left3, left, n);
        if (audio_mode == 6) {
            quorix_biquad(b->set2, b->right2, right, n);
            quorix_biquad(b->set3, b->right3, right, n);
        }
    } else {
        quorix_biquad(b->set1, b->left1, left, n);
        quorix_biquad(b->set1, b->right1, right, n);
    }
    if (b->debug & QDBG_DUMP_FILTER) {
        quorix_write_pcm("/data/quorix/haptic_filter.pcm", main, n * sizeof(int16_t));
    }
    return 0;
}

// Averages rectified samples over windows of cnt_max samples that may span several blocks. The
// maximum is taken over the whole block first, so it can include samples beyond the window that
// closes.
int quorix_haptic_average_process(quorix_average* avg, int16_t* main, uint32_t n, int16_t* left,
                                  int16_t* right) {
    for (uint32_t i = 0; i < n; ++i) {
        main[i] = rectify(main[i]);
        left[i] = rectify(left[i]);
        right[i] = rectify(right[i]);
        if (static_cast<int16_t>(avg->frame_max) < main[i]) {
            avg->frame_max = static_cast<uint16_t>(main[i]);
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        if (avg->count < avg->cnt_max) {
            avg->main_sum += main[i];
            avg->left_sum += left[i];
            avg->right_sum += right[i];
            ++avg->count;
            continue;
        }
        // The sample after a full window closes it and opens the next. With cnt_max 4, samples 1
        // to 5 give an average of 10 / 4 = 2 and a new sum of 5. The test avoids dividing by zero
        // when cnt_max is 0. If several windows close in one block, the last averages remain.
        if (avg->count > 0) {
            avg->main_avg =
                static_cast<uint16_t>(static_cast<uint64_t>(avg->main_sum) / avg->count);
            avg->left_avg =
                static_cast<uint16_t>(static_cast<uint64_t>(avg->left_sum) / avg->count);
            avg->right_avg =
                static_cast<uint16_t>(static_cast<uint64_t>(avg->right_sum) / avg->count);
        }
        avg->main_sum = main[i];
        avg->left_sum = left[i];
        avg->right_sum = right[i];
        avg->count = 1;
        avg->ready = 1;
        if ((avg->debug & QDBG_TEMPMAX) && avg->frame_max != 0) {
            QX_LOGI("tempmax = %d", avg->frame_max);
        }
        if (avg->debug & QDBG_DUMP_AVERAGE) {
            quorix_write_pcm("/data/quorix/haptic_average.pcm", &avg->main_avg, 2);
        }
    }
    return 0;
}

int quorix_haptic_peak_detect_process(quorix_peak* pk) {
    const uint32_t att = static_cast<uint32_t>(pk->att_coeff) & 0xFF;
    const uint32_t rel = static_cast<uint32_t>(pk->rel_coeff) & 0xFF;
    // Moves the peak by a fraction of the gap, att rising and rel falling. From 1000 toward 1800
    // with att 3 it gains 100; toward 200 with rel 4 it loses 50. A gap smaller than 2^att or
    // 2^rel shifts to 0 and the peak holds. The result never passes the input, so it fits 16 bits.
    auto follow = [att, rel](uint16_t peak, uint16_t in) -> uint16_t {
        if (peak < in) return static_cast<uint16_t>(peak + shr_u(in - peak, att));
        return static_cast<uint16_t>(peak - shr_u(peak - in, rel));
    };
    pk->peak = follow(pk->peak, pk->main_in);
    pk->lpeak = follow(pk->lpeak, pk->left_in);
    pk->rpeak = follow(pk->rpeak, pk->right_in);
    if ((pk->debug & QDBG_PEAK) && pk->peak != 0) {
        QX_LOGI("quorix haptic peak = %d, lpeak = %d, rpeak = %d", pk->peak, pk->lpeak, pk->rpeak);
    }
    if (pk->debug & QDBG_DUMP_PEAK) quorix_write_pcm("/data/quorix/haptic_peak.pcm", &pk->peak, 2);
    return 0;
}

static void pushHistory(int32_t* h, int32_t v) {
    // Oldest entry first, newest last; the ranges overlap, which memmove allows and memcpy does
    // not.
    memmove(h, h + 1, (QUORIX_HISTORY - 1) * sizeof(int32_t));
    h[QUORIX_HISTORY - 1] = v;
}

// Gain, filters and averaging run on every block to keep their state continuous. The later stages
// run only when a window has closed, so control is updated at the averaging rate, not per block.
int quorix_haptic_algo(quorix_haptic* ctx, int16_t* main, uint32_t frames, int16_t* left,
                       int16_t* right) {
    int ret = quorix_haptic_agc_process(&ctx->agc, main, frames, left, right);
    if (ret < 0) QX_LOGE("haptic agc process error, ret = %d", ret);

    ret =
        quorix_haptic_butter_process(&ctx->butter, main, frames, left, right, ctx->mode.audio_mode);
    if (ret < 0) {
        QX_LOGE("haptic butter process error, ret = %d", ret);
        return ret;
    }
    ret = quorix_haptic_average_process(&ctx->average, main, frames, left, right);
    if (ret < 0) {
        QX_LOGE("haptic butter process error, ret = %d", ret);
        return ret;
    }

    quorix_trigger& t = ctx->trigger;
    // This combination takes its own detector and skips the peak follower and the trigger
    // histories below.
    if (t.trig_mode == 1 && t.multi_lvl == 10) {
        if (!ctx->average.ready) return 0;
        quorix_haptic_gun_detect_process(ctx);
        ret = quorix_haptic_control(&ctx->control);
        if (ret < 0) {
            QX_LOGE("haptic haptic control process error, ret = %d", ret);
            return ret;
        }
        ctx->average.ready = 0;
        return 0;
    }
    if (!ctx->average.ready) return 0;

    ctx->peak.main_in = ctx->average.main_avg;
    ctx->peak.left_in = ctx->average.left_avg;
    ctx->peak.right_in = ctx->average.right_avg;
    ret = quorix_haptic_peak_detect_process(&ctx->peak);
    if (ret < 0) {
        QX_LOGE("haptic peak detect process error, ret=%d", ret);
        return ret;
    }

    // The trigger gets ctx alone, so its peak and histories must be filled in before the call.
    t.peak = ctx->peak.peak;
    pushHistory(t.h_fmax, ctx->average.frame_max);
    pushHistory(t.h_lpeak, ctx->peak.lpeak);
    pushHistory(t.h_rpeak, ctx->peak.rpeak);

    ret = quorix_haptic_schmidt_trig(ctx);
    if (ret < 0) {
        QX_LOGE("haptic schmidt tirgger process error, ret = %d", ret);
        return ret;
    }
    ret = quorix_haptic_control(&ctx->control);
    if (ret < 0) {
        QX_LOGE("haptic haptic control process error, ret = %d", ret);
        return ret;
    }
    // Cleared only after trigger and control succeed, so the maximum covers every block since the
    // last completed pass. An error return above leaves ready set, and the next block tries again.
    ctx->average.frame_max = 0;
    ctx->average.ready = 0;
    return 0;
}

// Reports the main and left follower values. They move when a window closes, so repeated calls in
// between can return the same pair. out must point to a valid structure.
int quorix_haptic_get_peak(quorix_haptic* ctx, haptic_peak* out) {
    if (ctx == nullptr) {
        QX_LOGE("quorix_haptic is null");
        return -1;
    }
    out->hit = ctx->peak.peak;
    out->drift = ctx->peak.lpeak;
    QX_LOGI("hit = %d, drift = %d", out->hit, out->drift);
    return 0;
}
