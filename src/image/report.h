#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tolvane {

// What became of one data record.
enum class RecordFate {
  Loaded,   // written into the image
  Skipped,  // its address lies outside what is loaded; left out quietly
  Refused,  // its address lies outside the flash; loading stops with a message
  Clipped,  // runs past the flash's end; only its part inside is loaded
};

struct RecordPlace {
  uint32_t address;
  std::size_t length;  // data bytes the record's count gives
  RecordFate fate;
  bool operator==(const RecordPlace&) const = default;
};

// Where the loaders' messages go; the window shows each in a modal message box.
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  virtual void ShowMessage(const std::string& text) = 0;
  // Told of each data record placed by its address (or refused for it), before the record's
  // message if it has one. The window has no use for it; the command line explains a file
  // with it.
  virtual void RecordRead(const RecordPlace& /*record*/) {}
  // The entry address of a loaded file (a boot file's S7 record, an ELF header).
  virtual void EntryRead(uint32_t /*address*/) {}
};

}  // namespace tolvane
