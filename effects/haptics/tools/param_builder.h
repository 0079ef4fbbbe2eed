/*
 * Holds the tuning in plain structs and turns it into the bytes of the two files. A Writer appends
 * bytes, and each pack() overload feeds it the fields one at a time, so neither struct padding nor
 * the byte order of the build machine reaches the output. The order of the calls in pack() is the
 * file layout, so a field added to a struct must be added there as well.
 */
#pragma once
// Builds the haptic parameter file (3980 bytes) and gun parameter file (1536 bytes) from named
// fields, packed one by one in file order, little-endian.

#include <stdint.h>

#include <array>
#include <vector>

namespace quorix_params {

struct Filter {
    int32_t b0 = 0, b1 = 0, b2 = 0, shift = 0, a1 = 0, a2 = 0;
};

// Packs to 62 words of 4 bytes, 248 in all: 18 up to gain, 18 for the filters and 26 after them.
// Sixteen records plus the 12 header bytes give 3980.
struct ModeRecord {
    int32_t audio_mode = 0;
    int32_t gain_coeff = 0;
    std::array<int32_t, 16> gain{};
    Filter filter1, filter2, filter3;
    int32_t cnt_max = 0;
    int32_t att_coeff = 0;
    int32_t rel_coeff = 0;
    int32_t trig_mode = 0;
    int32_t att_thr = 0;
    int32_t rel_thr = 0;
    int32_t multi_lvl = 0;
    std::array<int32_t, 11> att_thrn{};  // att_thr1 .. att_thr11
    int32_t short_wavseq = 0;
    int32_t long_wavseq = 0;
    int32_t hold_frames = 0;
    int32_t filter_abs_max = 0;
    int32_t hf_shield_max = 0;
    int32_t frame_lbp_att = 0;
    int32_t gain_max = 0;
    int32_t tp_flag = 0;
};

struct ParamFile {
    std::array<uint8_t, 4> version{0x13, 0x08, 0x01, 0x01};
    int32_t cfg_mode = 0;
    uint32_t debug = 0;
    std::array<ModeRecord, 16> modes{};
};

struct GunEntry {
    uint8_t wavseq = 0;
    uint8_t loop = 0;
    uint8_t gain = 0;
    uint8_t ftd = 0;
    int32_t atd = 0;
    uint16_t bulletmax = 0;
    uint16_t shotbullet = 0;
};

struct GunFile {
    std::array<GunEntry, 128> guns{};
};

class Writer {
  public:
    void u8(uint8_t v) { out_.push_back(v); }
    void u16(uint16_t v) {
        u8(static_cast<uint8_t>(v));
        u8(static_cast<uint8_t>(v >> 8));
    }
    void i32(int32_t v) {
        const uint32_t u = static_cast<uint32_t>(v);
        // Lowest byte first: -31858 is 0xFFFF838E and goes out as 8E 83 FF FF.
        for (int i = 0; i < 4; ++i) u8(static_cast<uint8_t>(u >> (8 * i)));
    }
    // Moves the bytes out, so this is the last call on a Writer.
    std::vector<uint8_t> take() { return std::move(out_); }

  private:
    std::vector<uint8_t> out_;
};

inline void packFilter(Writer& w, const Filter& f) {
    for (int32_t v : {f.b0, f.b1, f.b2, f.shift, f.a1, f.a2}) w.i32(v);
}

inline std::vector<uint8_t> pack(const ParamFile& p) {
    Writer w;
    for (uint8_t b : p.version) w.u8(b);
    w.i32(p.cfg_mode);
    w.i32(static_cast<int32_t>(p.debug));
    for (const ModeRecord& m : p.modes) {
        w.i32(m.audio_mode);
        w.i32(m.gain_coeff);
        for (int32_t g : m.gain) w.i32(g);
        packFilter(w, m.filter1);
        packFilter(w, m.filter2);
        packFilter(w, m.filter3);
        w.i32(m.cnt_max);
        w.i32(m.att_coeff);
        w.i32(m.rel_coeff);
        w.i32(m.trig_mode);
        w.i32(m.att_thr);
        w.i32(m.rel_thr);
        w.i32(m.multi_lvl);
        for (int32_t t : m.att_thrn) w.i32(t);
        w.i32(m.short_wavseq);
        w.i32(m.long_wavseq);
        w.i32(m.hold_frames);
        w.i32(m.filter_abs_max);
        w.i32(m.hf_shield_max);
        w.i32(m.frame_lbp_att);
        w.i32(m.gain_max);
        w.i32(m.tp_flag);
    }
    return w.take();
}

inline std::vector<uint8_t> pack(const GunFile& g) {
    Writer w;
    // Stored by column, not by entry: 128 wavseq bytes, then 128 loop bytes and so on, which puts
    // atd of entry t at byte 512 + 4 * t.
    for (const GunEntry& e : g.guns) w.u8(e.wavseq);
    for (const GunEntry& e : g.guns) w.u8(e.loop);
    for (const GunEntry& e : g.guns) w.u8(e.gain);
    for (const GunEntry& e : g.guns) w.u8(e.ftd);
    for (const GunEntry& e : g.guns) w.i32(e.atd);
    for (const GunEntry& e : g.guns) w.u16(e.bulletmax);
    for (const GunEntry& e : g.guns) w.u16(e.shotbullet);
    return w.take();
}

}  // namespace quorix_params
