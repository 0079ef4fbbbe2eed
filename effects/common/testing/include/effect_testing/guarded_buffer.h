#pragma once
// A sample buffer of exactly the bytes a configuration calls for, ending at a page that may not
// be touched: a read or write past its end stops the test at once, in any build.

#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace effect_testing {

class GuardedBuffer {
  public:
    explicit GuardedBuffer(size_t bytes) : bytes_(bytes) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t room = (bytes + page - 1) / page * page;
        mapped_ = room + page;
        void* base =
            mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) std::abort();
        base_ = static_cast<uint8_t*>(base);
        if (mprotect(base_ + room, page, PROT_NONE) != 0) std::abort();
        data_ = base_ + room - bytes;
    }
    ~GuardedBuffer() { munmap(base_, mapped_); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    void* data() const { return data_; }
    size_t size() const { return bytes_; }
    std::vector<uint8_t> bytes() const { return {data_, data_ + bytes_}; }

  private:
    size_t bytes_;
    size_t mapped_;
    uint8_t* base_;
    uint8_t* data_;
};

}  // namespace effect_testing
