#include "image/text_file.h"

#include <filesystem>
#include <system_error>

namespace tolvane {

TextFile::TextFile(std::size_t blockSize) : block_(blockSize == 0 ? 1 : blockSize) {}

TextFile::~TextFile() {
  Close();
}

bool TextFile::Open(const std::string& name) {
  Close();
  std::error_code ec;
  // A directory or a FIFO would open but never read as a text file (or block forever).
  if (name.empty() || !std::filesystem::is_regular_file(name, ec)) return false;
  file_ = std::fopen(name.c_str(), "rb");
  if (file_ == nullptr) return false;
  // Blocks are read straight into our own buffer.
  std::setvbuf(file_, nullptr, _IONBF, 0);
  pos_ = len_ = 0;
  ended_ = failed_ = false;
  return true;
}

void TextFile::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  pos_ = len_ = 0;
  ended_ = true;
}

bool TextFile::Refill() {
  if (ended_) return false;
  pos_ = 0;
  len_ = std::fread(block_.data(), 1, block_.size(), file_);
  if (len_ == 0) {
    // Something replaced the file with a directory after the check, or the medium failed.
    if (std::ferror(file_)) failed_ = true;
    ended_ = true;
    return false;
  }
  return true;
}

bool TextFile::Eof() {
  if (ended_) return true;
  return pos_ >= len_ && !Refill();
}

std::string_view TextFile::Peek() {
  if (ended_ || (pos_ >= len_ && !Refill())) return {};
  return {block_.data() + pos_, len_ - pos_};
}

}  // namespace tolvane
