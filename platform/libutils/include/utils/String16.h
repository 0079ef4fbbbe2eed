/*
 * Two owning string classes, one of UTF-16 units and one of bytes, with explicit conversions
 * between them. size() counts units or bytes, not characters: U+1F600 takes two units in String16
 * and four bytes in String8.
 */
#pragma once
// UTF-16 strings, as the binder parcels carry them, and their UTF-8 form.

#include <stddef.h>

#include <string>

namespace android {

class String8;

class String16 {
public:
    String16() = default;
    String16(const char* utf8);
    String16(const char* utf8, size_t len);
    // Copies the units unchecked, so embedded zeros and unpaired surrogates are kept.
    String16(const char16_t* s, size_t len) : mStr(s, len) {}
    explicit String16(const String8& s);

    const char16_t* c_str() const { return mStr.c_str(); }
    const char16_t* string() const { return mStr.c_str(); }
    size_t size() const { return mStr.size(); }
    bool operator==(const String16& o) const { return mStr == o.mStr; }
    bool operator!=(const String16& o) const { return mStr != o.mStr; }
    bool operator<(const String16& o) const { return mStr < o.mStr; }

private:
    std::u16string mStr;
};

class String8 {
public:
    String8() = default;
    // Null gives an empty string, because std::string must not be built from a null pointer.
    String8(const char* s) : mStr(s != nullptr ? s : "") {}
    explicit String8(const String16& s);

    const char* c_str() const { return mStr.c_str(); }
    const char* string() const { return mStr.c_str(); }
    size_t size() const { return mStr.size(); }
    bool operator==(const String8& o) const { return mStr == o.mStr; }
    bool operator!=(const String8& o) const { return mStr != o.mStr; }

private:
    std::string mStr;
};

}  // namespace android
