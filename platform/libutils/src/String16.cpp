/*
 * Converts between UTF-8 and UTF-16 by way of whole code points. Each direction reads one code
 * point, substitutes U+FFFD for what it cannot decode, then writes it in the other form. The
 * constructors at the end pass explicit lengths, so text with embedded zeros converts in full
 * between the two classes.
 */
#include <utils/String16.h>
#include <utils/String8.h>

#include <cstring>

namespace android {

namespace {

// Malformed bytes become U+FFFD rather than being dropped.
std::u16string fromUtf8(const char* s, size_t len) {
    std::u16string out;
    size_t i = 0;
    auto cont = [&](size_t at) {
        // The bound is tested first, so a sequence cut off at the end of the input is never read
        // past len.
        return at < len && (static_cast<unsigned char>(s[at]) & 0xc0) == 0x80;
    };
    while (i < len) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp;
        size_t n;
        if (c < 0x80) {
            cp = c, n = 1;
        } else if ((c & 0xe0) == 0xc0 && cont(i + 1)) {
            cp = ((c & 0x1fu) << 6) | (s[i + 1] & 0x3f), n = 2;
        } else if ((c & 0xf0) == 0xe0 && cont(i + 1) && cont(i + 2)) {
            // For example, e2 82 ac gives 0x2000, 0x80 and 0x2c, together U+20AC.
            cp = ((c & 0x0fu) << 12) | ((s[i + 1] & 0x3fu) << 6) | (s[i + 2] & 0x3f), n = 3;
        } else if ((c & 0xf8) == 0xf0 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
            cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3fu) << 12) | ((s[i + 2] & 0x3fu) << 6) |
                 (s[i + 3] & 0x3f);
            n = 4;
        } else {
            // Only the one byte is used up, so an e2 followed by "A" gives U+FFFD and then "A",
            // not a swallowed letter.
            cp = 0xfffd, n = 1;
        }
        if (cp >= 0x10000 && cp <= 0x10ffff) {
            cp -= 0x10000;
            // U+1F600 less 0x10000 is 0xf600: its upper ten bits, 0x3d, give d83d and its lower
            // ten, 0x200, give de00.
            out.push_back(static_cast<char16_t>(0xd800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xdc00 + (cp & 0x3ff)));
        } else {
            // Four bytes can spell values up to 0x1fffff, beyond the last code point, 0x10ffff.
            out.push_back(static_cast<char16_t>(cp > 0x10ffff ? 0xfffd : cp));
        }
        i += n;
    }
    return out;
}

std::string toUtf8(const char16_t* s, size_t len) {
    std::string out;
    for (size_t i = 0; i < len; ++i) {
        char32_t cp = s[i];
        if (cp >= 0xd800 && cp < 0xdc00 && i + 1 < len && s[i + 1] >= 0xdc00 && s[i + 1] < 0xe000) {
            cp = 0x10000 + ((cp - 0xd800) << 10) + (s[i + 1] - 0xdc00);
            // The low surrogate was consumed too, on top of the loop's own step.
            ++i;
        } else if (cp >= 0xd800 && cp < 0xe000) {
            // A surrogate without its partner has no UTF-8 form.
            cp = 0xfffd;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        } else {
            // U+1F600 comes out as f0 9f 98 80.
            out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        }
    }
    return out;
}

}  // namespace

// Null is caught here because strlen may not be given it.
String16::String16(const char* utf8) : mStr(utf8 != nullptr ? fromUtf8(utf8, strlen(utf8)) : u"") {}
String16::String16(const char* utf8, size_t len) : mStr(fromUtf8(utf8, len)) {}
String16::String16(const String8& s) : String16(s.c_str(), s.size()) {}
String8::String8(const String16& s) : mStr(toUtf8(s.c_str(), s.size())) {}

}  // namespace android
