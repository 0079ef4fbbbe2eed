// Driver output: the six-number control line, the stop sequence, chip and gun-node reads, dumps.
#include <device/path.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "quorix_haptic.h"
#include "quorix_log.h"

namespace {

// Talks to the haptic driver in text: control state goes out as one line of six decimal numbers,
// while chip identifiers and gun values come back as hexadecimal. Playback code calls
// quorix_haptic_control, which writes the shared quorix_control and advances its counter;
// quorix_haptic_end overwrites the same state with a stop sequence. Each driver access opens its
// node and closes it before returning, so no descriptor outlives a call. quorix_haptic_chip_check
// fills in the gain limit and register path in that state.
int openNode(const char* path) { return device::openFile(path, O_RDWR, 0, device::Kind::kDriver); }

int writeLine(int fd, const quorix_control* c) {
    // Six ints of at most 11 characters, five spaces and the terminator need 72 bytes, so the line
    // can't be cut short.
    char line[96];
    int len = snprintf(line, sizeof(line), "%d %d %d %d %d %d", c->cnt, c->cmd, c->play, c->wavseq,
                       c->loop, c->gain);
    return static_cast<int>(write(fd, line, static_cast<size_t>(len)));
}

bool isHexDigit(char ch, uint32_t* v) {
    if (ch >= '0' && ch <= '9') {
        *v = static_cast<uint32_t>(ch - '0');
    } else if (ch >= 'a' && ch <= 'f') {
        *v = static_cast<uint32_t>(ch - 'a' + 10);
    } else if (ch >= 'A' && ch <= 'F') {
        *v = static_cast<uint32_t>(ch - 'A' + 10);
    } else {
        return false;
    }
    return true;
}

}  // namespace

// Skips leading blanks, then shifts in four bits per digit until a non-digit or the end: "94\n"
// gives 0x94. No digits gives 0, and "0x94" also gives 0 because parsing stops at the x, so
// callers step over a prefix first. Beyond eight digits the low 32 bits remain.
uint32_t quorix_parse_hex(const char* text, size_t len) {
    size_t i = 0;
    while (i < len && (text[i] == ' ' || text[i] == '\t')) ++i;
    uint32_t value = 0, digit = 0;
    for (; i < len && isHexDigit(text[i], &digit); ++i) value = (value << 4) | digit;
    return value;
}

int quorix_haptic_control_node(quorix_control* ctl) {
    int fd = openNode(ctl->ctl_path);
    if (fd < 0) {
        QX_LOGE("open dev %s fail", ctl->ctl_path);
        return -1;
    }
    int ret = writeLine(fd, ctl);
    if (ret < 0) QX_LOGE("node write error, ret = %d", ret);
    close(fd);
    return ret;
}

int quorix_haptic_control(quorix_control* ctl) {
    ctl->cmd |= 0x01;
    // These bits are OR-ed into the stored command, so they persist between calls until cmd is
    // assigned again. From cmd 0 with tp_flag set, the line carries 17.
    if (ctl->tp_flag != 0) ctl->cmd |= 0x10;
    if ((ctl->debug & QDBG_CONTROL) && ctl->play != 0) {
        QX_LOGI(
            "haptic cnt = %2d, cmd = %2d, play = %2d, wavseq = %2d, loop = %2d, gain = %3d, "
            "play_flag = %2d",
            ctl->cnt, ctl->cmd, ctl->play, ctl->wavseq, ctl->loop, ctl->gain, ctl->play_flag);
    }
    if (ctl->debug & QDBG_DUMP_CONTROL) {
        quorix_write_pcm("/data/quorix/haptic_control.pcm", &ctl->play, 1);
    }
    // A failed write is logged there and not passed on; the counter still advances and the caller
    // gets 0.
    quorix_haptic_control_node(ctl);
    // The counter runs from 0 to 31 and then wraps to 0.
    ctl->cnt = static_cast<uint8_t>(ctl->cnt + 1 >= 32 ? 0 : ctl->cnt + 1);
    return 0;
}

int quorix_haptic_end(quorix_haptic* ctx) {
    if (ctx == nullptr) {
        QX_LOGE("quorix haptic is NULL");
        return -1;
    }
    quorix_control& c = ctx->control;
    int fd = openNode(c.ctl_path);
    if (fd < 0) {
        QX_LOGE("open dev %s fail", c.ctl_path);
        return -1;
    }
    // Cleared once the node is open, so a failed open leaves both mode and control state as they
    // were.
    ctx->mode.api_mode = 0;

    c.play = 2;
    c.wavseq = 0;
    c.loop = 0;
    c.gain = 0;
    c.cmd = 1;
    c.cnt = 0;
    int ret = writeLine(fd, &c);
    if (ret >= 0) {
        // The first line reads "0 1 2 0 0 0" and this one "0 255 0 0 0 0". It is sent after a
        // successful first write and relies on the zeros already stored above.
        c.play = 0;
        c.cmd = 255;
        c.cnt = 0;
        ret = writeLine(fd, &c);
    }
    if (ret < 0) {
        QX_LOGE("node write error, ret = %d", ret);
        close(fd);
        return ret;
    }
    close(fd);
    QX_LOGI("haptic audio end");
    return 0;
}

int quorix_haptic_read_reg(const char* path, uint8_t reg, uint8_t* value) {
    int fd = openNode(path);
    if (fd < 0) {
        QX_LOGE("open dev %s fail, fd = %d", path, fd);
        return -1;
    }
    QX_LOGD("open dev %s success, fd = %d", path, fd);
    // Eleven leading bytes plus two hexadecimal digits, enough for a one-byte identifier. The text
    // isn't terminated, so the parser is given a length.
    char buf[13];
    int ret = static_cast<int>(read(fd, buf, sizeof(buf)));
    if (ret < 0) {
        QX_LOGE("dev read error, ret=%d", ret);
        close(fd);
        return ret;
    }
    QX_LOGD("dev read ok, ret=%d, fd = %d", ret, fd);
    // The identifier starts at index 11; only the bytes actually read count.
    constexpr int kIdAt = 11;
    *value = static_cast<uint8_t>(ret > kIdAt ? quorix_parse_hex(buf + kIdAt, ret - kIdAt) : 0);
    close(fd);
    return ret;
}

// Success returns the byte count of the read, so callers must test for a negative result, not for
// zero. A reply too short to hold an identifier yields 0, which lands in the default case and
// leaves the gain limit and stored path unchanged.
int quorix_haptic_chip_check(quorix_haptic* ctx, const char* path) {
    uint8_t id = 0;
    int ret = quorix_haptic_read_reg(path, 0x00, &id);
    if (ret < 0) {
        QX_LOGE("haptic read reg0x%02x error, ret = %d", 0x00, ret);
        return ret;
    }
    switch (id) {
        case 0x94:
        case 0x95:
        case 0x96:
        case 0x97:
        case 0x23:
        case 0x24:
            ctx->control.gain_max = 128;
            break;
        case 0x91:
            ctx->control.gain_max = 32;
            break;
        default:
            QX_LOGE("chip check fail, reg_val = 0x%02x", id);
            return -1;
    }
    snprintf(ctx->control.reg_path, sizeof(ctx->control.reg_path), "%s", path);
    return ret;
}

// Skips two prefix characters, so "0x1f\n" gives 31; a reply of two bytes or fewer gives 0. On
// failure the value is left untouched.
static int quorix_haptic_read_node(const char* path, uint32_t* value) {
    int fd = openNode(path);
    if (fd < 0) {
        QX_LOGE("open dev %s fail, fd = %d", path, fd);
        return -1;
    }
    char buf[16];
    memset(buf, 0, sizeof(buf));
    int ret = static_cast<int>(read(fd, buf, sizeof(buf)));
    if (ret < 0) {
        QX_LOGE("dev read error, ret = %d", ret);
        close(fd);
        return ret;
    }
    *value = ret > 2 ? quorix_parse_hex(buf + 2, static_cast<size_t>(ret - 2)) : 0;
    close(fd);
    return ret;
}

int quorix_haptic_read_guntype(const char* path, uint32_t* value) {
    return quorix_haptic_read_node(path, value);
}

int quorix_haptic_read_bulletnum(const char* path, uint32_t* value) {
    return quorix_haptic_read_node(path, value);
}

int quorix_haptic_read_match_status(const char* path, uint32_t* value) {
    return quorix_haptic_read_node(path, value);
}

int quorix_write_pcm(const char* path, const void* data, size_t length) {
    int fd = device::openFile(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Once fdopen succeeds the stream owns the descriptor and fclose closes both; if it fails, the
    // descriptor must be closed here.
    FILE* f = fd < 0 ? nullptr : fdopen(fd, "ab");
    if (f == nullptr) {
        if (fd >= 0) close(fd);
        QX_LOGE("fopen %s failed", path);
        return -1;
    }
    fwrite(data, 1, length, f);
    fclose(f);
    return 0;
}

int quorix_haptic_get_play_info(quorix_haptic* ctx, haptic_play_info* out) {
    if (ctx == nullptr) {
        QX_LOGE("quorix_haptic is null");
        return -1;
    }
    const quorix_control& c = ctx->control;
    *out = {c.play, c.wavseq, c.loop, c.gain, c.play_flag};
    QX_LOGI("play = %d, wavseq = %d, loop = %d, gain = %d, play_flag = %d", out->play, out->wavseq,
            out->loop, out->gain, out->play_flag);
    return 0;
}
