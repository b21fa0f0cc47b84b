#include "image/byte_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace tolvane {

std::size_t ByteStream::Read(uint8_t* dst, std::size_t n) {
  if (position_ >= bytes_.size()) return 0;
  const std::size_t count = std::min(n, bytes_.size() - position_);
  std::memcpy(dst, bytes_.data() + position_, count);
  position_ += count;
  return count;
}

uint8_t* ByteStream::Reserve(std::size_t n) {
  if (n > std::numeric_limits<std::size_t>::max() - position_) {
    throw std::length_error("ByteStream: write beyond the addressable range");
  }
  // Growing from a position beyond the end leaves a gap; vector growth fills it with 0x00.
  // Between boot-program records that gap is what the RAM image holds.
  if (position_ + n > bytes_.size()) bytes_.resize(position_ + n);
  uint8_t* at = bytes_.data() + position_;
  position_ += n;
  return at;
}

void ByteStream::Write(const uint8_t* src, std::size_t n) {
  if (n == 0) return;
  std::memcpy(Reserve(n), src, n);
}

void ByteStream::Fill(uint8_t value, std::size_t n) {
  if (n == 0) return;
  std::memset(Reserve(n), value, n);
}

}  // namespace tolvane
