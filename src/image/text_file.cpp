/*
 * Reads a file in whole blocks through a filebuf with no buffer of its own, so Peek hands out
 * views into block_ that stay valid until the next Consume or Refill. ended_ stops every further
 * read, whether set by end of file, a caught read error or EndHere at a Ctrl-Z. failed_ marks only
 * the read error. ReadRecordLine drives Peek and Consume to cut lines.
 */
#include "image/text_file.h"

#include <exception>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace tolvane {

namespace {
constexpr char kCtrlZ = 26;
}  // namespace

std::filesystem::path PathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(
      std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

// A zero size becomes one byte, so sgetn always has room and a zero count can only mean the end.
TextFile::TextFile(std::size_t blockSize) : block_(blockSize == 0 ? 1 : blockSize) {}

TextFile::~TextFile() {
  Close();
}

bool TextFile::Open(const std::string& name) {
  Close();
  if (name.empty()) return false;
  const std::filesystem::path path = PathFromUtf8(name);
  std::error_code ec;
  // A directory or a FIFO would open but never read as a text file (or block forever).
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  // Blocks are read straight into our own buffer.
  file_.pubsetbuf(nullptr, 0);
  if (file_.open(path, std::ios::in | std::ios::binary) == nullptr) return false;
  pos_ = len_ = 0;
  ended_ = failed_ = ctrlZ_ = false;
  return true;
}

void TextFile::Close() {
  if (file_.is_open()) file_.close();
  pos_ = len_ = 0;
  ended_ = true;
}

bool TextFile::Refill() {
  if (ended_) return false;
  pos_ = 0;
  try {
    len_ = static_cast<std::size_t>(
        file_.sgetn(block_.data(), static_cast<std::streamsize>(block_.size())));
  } catch (const std::exception&) {
    // Something replaced the file with a directory after the check, or the medium
    // failed: the stream reports a failed read by throwing.
    failed_ = true;
    len_ = 0;
  }
  // A zero count, from the end of the file or a caught failure, ends the text for good.
  if (len_ == 0) {
    ended_ = true;
    return false;
  }
  return true;
}

bool TextFile::RestIsBlank() {
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == kCtrlZ;
  };
  for (std::size_t i = pos_; i < len_; ++i) {
    if (!blank(block_[i])) return false;
  }
  // Scans the rest of the file one block at a time, reusing the buffer; Peek never shows these
  // bytes because ended_ is already set.
  for (;;) {
    std::size_t n = 0;
    try {
      n = static_cast<std::size_t>(
          file_.sgetn(block_.data(), static_cast<std::streamsize>(block_.size())));
    } catch (const std::exception&) {
      failed_ = true;
      return false;
    }
    if (n == 0) return true;
    for (std::size_t i = 0; i < n; ++i) {
      if (!blank(block_[i])) return false;
    }
    pos_ = len_ = 0;
  }
}

bool TextFile::Eof() {
  if (ended_) return true;
  return pos_ >= len_ && !Refill();
}

std::string_view TextFile::Peek() {
  if (ended_ || (pos_ >= len_ && !Refill())) return {};
  return {block_.data() + pos_, len_ - pos_};
}

bool ReadRecordLine(TextFile& file, TextLine& line) {
  line.Clear();
  if (file.Eof()) return false;
  for (;;) {
    const std::string_view block = file.Peek();
    if (block.empty()) return true;
    for (std::size_t i = 0; i < block.size(); ++i) {
      const char c = block[i];
      if (c == '\n') {
        line.Append(block.data(), i);
        file.Consume(i + 1);
        return true;
      }
      if (c == '\r') {
        line.Append(block.data(), i);
        file.Consume(i + 1);
        const std::string_view next = file.Peek();
        // Looks one byte ahead, refilling when the CR was a block's last byte, so a CR LF split
        // across two blocks still ends one line.
        if (!next.empty() && next[0] == '\n') file.Consume(1);
        return true;
      }
      if (c == kCtrlZ) {
        line.Append(block.data(), i);
        // The Ctrl-Z stays unconsumed, so RestIsBlank starts its scan at it.
        file.Consume(i);
        file.EndHere();
        return true;
      }
    }
    // No line end in this block: all of it joins the line and the next block is read; an empty
    // Peek at the end returns the last unterminated line.
    line.Append(block.data(), block.size());
    file.Consume(block.size());
  }
}

}  // namespace tolvane
