#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// A file name as the program keeps it (UTF-8) as a path to open. Windows would
// read a narrow name in its ANSI code page, where most scripts have no place.
std::filesystem::path PathFromUtf8(std::string_view utf8);

// A text file read front to back in large blocks. Ctrl-Z (26) ends the text the way the
// end of the file does; the line readers of the loaders see it and call EndHere.
class TextFile {
 public:
  static constexpr std::size_t kDefaultBlockSize = 64 * 1024;

  explicit TextFile(std::size_t blockSize = kDefaultBlockSize);
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Opens a regular file; false when there is none by that name (a directory or a device
  // is not one) or it cannot be opened. The name is UTF-8 on every OS.
  bool Open(const std::string& name);
  void Close();

  // True once the text is used up: end of file, Ctrl-Z, or a read error.
  bool Eof();
  // A read failed part-way; what was read so far cannot be trusted to be the whole file.
  bool Failed() const { return failed_; }

  // The unread rest of the current block, refilled when used up; empty at the end.
  std::string_view Peek();
  void Consume(std::size_t n) { pos_ += n; }
  // Nothing more is read (Ctrl-Z seen).
  void EndHere() {
    ended_ = true;
    ctrlZ_ = true;
  }
  // The text ended at a Ctrl-Z.
  bool EndedAtCtrlZ() const { return ctrlZ_; }
  // After a Ctrl-Z: true when the rest of the file holds only blanks, line ends and more
  // Ctrl-Z, the padding some tools add. Anything else is usually a file appended after
  // it, which would otherwise be lost unseen.
  bool RestIsBlank();

 private:
  bool Refill();

  std::filebuf file_;
  std::vector<char> block_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool ended_ = true;
  bool failed_ = false;
  bool ctrlZ_ = false;
};

// One line as the loaders keep it. No record uses more than a few hundred characters, so
// only the first kMaxKept are stored; the rest of a longer line is read and dropped, which
// keeps memory bounded whatever the file holds.
class TextLine {
 public:
  static constexpr std::size_t kMaxKept = 1024;

  TextLine() { text_.reserve(kMaxKept); }
  void Clear() {
    text_.clear();
    cut_ = false;
  }
  void Append(const char* p, std::size_t n) {
    const std::size_t room = kMaxKept - text_.size();
    if (n > room) {
      n = room;
      cut_ = true;
    }
    text_.append(p, n);
  }
  std::string_view Text() const { return text_; }
  // The line was longer than what is kept.
  bool Cut() const { return cut_; }

 private:
  std::string text_;
  bool cut_ = false;
};

// Takes the next line of an S-record file into `line`: up to a carriage return, a line feed
// or the end of the text, none of them part of the line. A line feed right after a carriage
// return ends the same line, so CR LF, LF-only and CR-only files read alike. False, with
// `line` empty, when the text was already used up.
bool ReadRecordLine(TextFile& file, TextLine& line);

}  // namespace tolvane
