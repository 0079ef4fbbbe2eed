/*
 * Reads parameter lists from the caller's memory and keeps parameter values per device in vectors
 * sorted by code. validate checks the framing of a whole list without moving the cursor; begin
 * then reads the commit device, which needs at least four bytes, and next hands out one record at
 * a time. A record's values point into the caller's buffer, whereas a cache copies what set
 * receives, so the buffer must outlive the records but not the cache.
 */
#include <string.h>
#include <zorpparamstorage/ZorpParamStorage.h>

#include <algorithm>
#include <limits>

namespace murel {

namespace {
// Takes exactly four characters and the terminator: "deon" gives 0x6E6F6564. A three-letter code
// needs its own \0, as a shorter literal does not match the array type.
constexpr int32_t code(const char (&c)[5]) {
    return c[0] | c[1] << 8 | c[2] << 16 | c[3] << 24;
}

// Switches and modes of the processing blocks that content processing consists of.
constexpr int32_t kContentProcCodes[] = {
    code("deon"), code("dvle"), code("ieon"), code("dvme"), code("dom\0"), code("msce"),
    code("miee"), code("mdle"), code("mave"), code("mvbe"), code("ngon"), code("geon"),
    code("beon"), code("bexe"), code("vbon"), code("aoon"), code("ceon"), code("arde"),
    code("rsse"), code("hpon"), code("bmde"), code("mdee"),
};

int32_t wordAt(const uint8_t* p) {
    int32_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}
}  // namespace

ParserBuffer::ParserBuffer(void* d, int s)
    : data(static_cast<uint8_t*>(d)), size(d != nullptr && s > 0 ? s : 0), position(0) {}

bool ParserBuffer::skip(int n) {
    // Comparing with the bytes left, rather than adding n to position first, keeps a huge n from
    // overflowing.
    if (n < 0 || n > size - position) return false;
    position += n;
    return true;
}

EffectParamParser::EffectParamParser(void* data, int size)
    : commitDevice(0),
      mData(static_cast<const uint8_t*>(data)),
      mSize(data != nullptr && size > 0 ? size : 0),
      mPosition(0) {}

bool EffectParamParser::validate() const {
    if (mSize < 4) return false;
    // A 64-bit offset cannot overflow on a large count. One record with two values ends at 4 + 12
    // + 8 = 24, which must equal the size; four bytes alone are a valid list without records.
    int64_t at = 4;
    while (at < mSize) {
        if (mSize - at < 12) return false;
        int32_t count = wordAt(mData + at + 8);
        if (count < 0 || (mSize - at - 12) / 4 < count) return false;
        at += 12 + int64_t{count} * 4;
    }
    return at == mSize;
}

void EffectParamParser::begin() {
    commitDevice = static_cast<uint32_t>(wordAt(mData));
    mPosition = 4;
}

bool EffectParamParser::next(Record* record) {
    // Also false before begin, while the position is still 0. A malformed record ends the list
    // too, leaving the cursor and *record as they were.
    if (mPosition < 4 || mSize - mPosition < 12) return false;
    const uint8_t* at = mData + mPosition;
    int32_t count = wordAt(at + 8);
    if (count < 0 || (mSize - mPosition - 12) / 4 < count) return false;
    record->device = static_cast<uint32_t>(wordAt(at));
    record->id = static_cast<ZorpParameterId>(wordAt(at + 4));
    record->count = count;
    record->values = reinterpret_cast<const int32_t*>(at + 12);
    mPosition += 12 + count * 4;
    return true;
}

int ZorpParamCache::set(ZorpParameterId c, const int32_t* values, int32_t count) {
    if (count < 0 || (values == nullptr && count > 0)) return -22;
    auto it = std::lower_bound(entries.begin(), entries.end(), c,
                               [](const Entry& e, ZorpParameterId k) { return e.code < k; });
    // Inserting at the lower bound keeps the order both lookups search by. It can move the
    // entries, so a pointer from get does not survive the set of a new code.
    if (it == entries.end() || it->code != c) it = entries.insert(it, Entry{c, false, 0, {}});
    it->values.assign(values, values + count);
    it->count = count;
    it->modified = true;
    return 0;
}

ZorpParamCache::Entry* ZorpParamCache::get(ZorpParameterId c) {
    auto it = std::lower_bound(entries.begin(), entries.end(), c,
                               [](const Entry& e, ZorpParameterId k) { return e.code < k; });
    return it != entries.end() && it->code == c ? &*it : nullptr;
}

int ZorpParamCache::get(ZorpParameterId c, int32_t* values, int32_t length) const {
    auto* e = const_cast<ZorpParamCache*>(this)->get(c);
    if (e == nullptr) return -2;
    // A short buffer gets the leading values and still 0: with three stored and length 2, two are
    // copied. A negative length copies nothing.
    int32_t n = std::min(std::max(length, 0), e->count);
    if (n > 0 && values != nullptr) memcpy(values, e->values.data(), n * sizeof(int32_t));
    return 0;
}

ZorpParamCache* ZorpParamStore::getDeviceParamCache(std::map<uint32_t, ZorpParamCache*>& map,
                                                    uint32_t device) {
    // A missing device gets a null slot here, filled below through the reference. The map holds
    // plain pointers, so erasing an entry does not free its cache.
    ZorpParamCache*& slot = map[device];
    if (slot == nullptr) slot = new ZorpParamCache();
    return slot;
}

bool ZorpParamStore::isContentProcDisableParam(ZorpParameterId c) {
    return std::find(std::begin(kContentProcCodes), std::end(kContentProcCodes),
                     static_cast<int32_t>(c)) != std::end(kContentProcCodes);
}

}  // namespace murel
