#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvane {

// A growable in-memory byte sequence with a current position.
class ByteStream {
 public:
  void Clear() {
    bytes_.clear();
    position_ = 0;
  }
  bool Empty() const { return bytes_.empty(); }
  std::size_t Size() const { return bytes_.size(); }
  std::size_t Position() const { return position_; }
  // May lie beyond the end; a later Write fills the gap with 0x00 bytes.
  void SetPosition(std::size_t position) { position_ = position; }
  // Reads up to n bytes at the position and advances; returns the count read.
  std::size_t Read(uint8_t* dst, std::size_t n);
  // Writes n bytes at the position, growing the stream, and advances.
  void Write(const uint8_t* src, std::size_t n);
  void WriteByte(uint8_t b) { Write(&b, 1); }
  // Writes n copies of value at the position, growing the stream, and advances.
  void Fill(uint8_t value, std::size_t n);
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  // Makes room for n bytes at the position, advances, and returns where they go.
  uint8_t* Reserve(std::size_t n);

  std::vector<uint8_t> bytes_;
  std::size_t position_ = 0;
};

}  // namespace tolvane
