// Memory that ends at an inaccessible page, so that a decoder that reads or
// writes one byte past the end faults at once, with or without a sanitizer.
#ifndef TESTS_DECOMPRESS_GUARDED_BUFFER_H
#define TESTS_DECOMPRESS_GUARDED_BUFFER_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t size, uint8_t fill = 0) : size_(size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t body = (size + page - 1) / page * page;
    map_size_ = body + page;
    void* p = mmap(nullptr, map_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("mmap failed");
    map_ = static_cast<uint8_t*>(p);
    if (mprotect(map_ + body, page, PROT_NONE) != 0) throw std::runtime_error("mprotect failed");
    data_ = map_ + body - size;
    if (fill != 0) memset(data_, fill, size);
  }
  GuardedBuffer(const std::vector<uint8_t>& bytes) : GuardedBuffer(bytes.size()) {
    if (!bytes.empty()) memcpy(data_, bytes.data(), bytes.size());
  }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;
  ~GuardedBuffer() { munmap(map_, map_size_); }

  uint8_t* data() { return data_; }
  size_t size() const { return size_; }
  uint32_t* words() { return reinterpret_cast<uint32_t*>(data_); }  // size a multiple of 4
  std::vector<uint8_t> bytes(size_t from, size_t to) const {
    return std::vector<uint8_t>(data_ + from, data_ + to);
  }

 private:
  uint8_t* map_;
  size_t map_size_;
  uint8_t* data_;
  size_t size_;
};

#endif  // TESTS_DECOMPRESS_GUARDED_BUFFER_H
