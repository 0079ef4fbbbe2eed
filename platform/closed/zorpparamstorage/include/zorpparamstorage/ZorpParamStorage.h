#pragma once
// Parameter storage of the DSP effect's maker: a byte cursor, the reader of parameter lists,
// one device's parameter cache, and the store operations over a map of caches.
//
// Parameter list format (EffectParamParser), little-endian int32 words:
//   commit device, then records of {device, parameter code, value count, values...}.

#include <stdint.h>

#include <map>
#include <vector>

namespace murel {

// Four-character parameter code, first character in the lowest byte.
enum ZorpParameterId : int32_t;

class ParserBuffer {
  public:
    ParserBuffer(void* data, int size);
    // Advances by n when at least n bytes remain; false without moving otherwise.
    bool skip(int n);

    uint8_t* data;
    int32_t size;
    int32_t position;
};

class EffectParamParser {
  public:
    struct Record {
        uint32_t device;
        ZorpParameterId id;
        const int32_t* values;
        int32_t count;
    };

    EffectParamParser(void* data, int size);
    bool validate() const;
    void begin();
    // The next record; false at the end of the list.
    bool next(Record* record);

    uint32_t commitDevice;

  private:
    const uint8_t* mData;
    int32_t mSize;
    int32_t mPosition;
};

class ZorpParamCache {
  public:
    struct Entry {
        ZorpParameterId code;
        bool modified;
        int32_t count;
        std::vector<int32_t> values;
    };

    // 0 when stored (the entry is then marked modified), -22 for a bad value list.
    int set(ZorpParameterId code, const int32_t* values, int32_t count);
    Entry* get(ZorpParameterId code);
    // Copies up to length values; 0 when the code is present, -2 otherwise.
    int get(ZorpParameterId code, int32_t* values, int32_t length) const;

    // Sorted by code.
    std::vector<Entry> entries;
};

class ZorpParamStore {
  public:
    static ZorpParamCache* getDeviceParamCache(std::map<uint32_t, ZorpParamCache*>& map,
                                               uint32_t device);
    static bool isContentProcDisableParam(ZorpParameterId code);
};

}  // namespace murel
