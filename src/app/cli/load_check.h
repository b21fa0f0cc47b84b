#pragma once

// The files loaded as the window's "...." buttons load them, with lines of the command line's
// own after the loaders' texts where the window would leave a user guessing: why a boot
// file loaded nothing, a boot image that does not start at its window's start or does not
// fit the window, a firmware record outside the flash.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "app/cli/cpu.h"
#include "image/byte_stream.h"
#include "image/firmware_image.h"
#include "image/report.h"

namespace tolvane::cli {

// Where a command's texts go while the files load.
class LoadOutput {
 public:
  virtual ~LoadOutput() = default;
  // A message box's text, exactly as the box would show it.
  virtual void Message(const std::string& text) = 0;
  virtual int MessageCount() const = 0;
  virtual const std::string& LastMessage() const = 0;
  // A line of the command line's own.
  virtual void Note(const std::string& text) = 0;
  // A loaded file's warning (a file that may be cut short).
  virtual void Warning(const std::string& text) { Note(text); }
};

// The images a write sends: the boot program framed, with its echo, and the firmware.
struct Images {
  ByteStream boot;
  ByteStream echo;
  ByteStream mot;
  FirmwareFormat firmwareFormat = FirmwareFormat::Srec;  // as read
};

struct ImageFiles {
  std::optional<std::string> boot;
  std::optional<std::string> firmware;
  Cpu cpu = kSh7144;
  bool skipOutside = false;
  FirmwareFormat firmwareFormat = FirmwareFormat::Auto;
  uint32_t firmwareBase = 0;  // where a binary file's first byte goes
};

// The text each file's load failed with; nothing when its image can be sent.
struct ImageProblems {
  std::optional<std::string> boot;
  std::optional<std::string> firmware;
  bool Any() const { return boot || firmware; }
};

// Loads the files given as the window's "...." buttons do, with the lines of the command
// line's own. The boot file fails with the loader's message, "Not Found Boot File" for a
// file with no record in the CPU's RAM window (as Start would say), or the refusal of an
// image larger than the window. With `skipOutside` records outside the window or the
// flash are left out, each with a line of its own.
ImageProblems LoadImages(const ImageFiles& files, Images& images, LoadOutput& output);

// What the lines are made from.

// The boot file's S3 records as the loader placed or passed them over.
struct BootRecords {
  std::size_t loaded = 0;
  uint32_t lowestLoaded = 0xFFFFFFFFu;
  std::size_t skipped = 0;
  uint32_t lowestSkipped = 0xFFFFFFFFu;
  uint32_t highestSkipped = 0;  // last address a skipped record's data reaches
  std::size_t inOtherWindow = 0;
  uint32_t Lowest() const { return std::min(lowestLoaded, lowestSkipped); }
  void Add(const RecordPlace& record, const Cpu& cpu);
};

// "FFFFE800-FFFFFFFF for sh7144".
std::string WindowText(const Cpu& cpu);
// Why nothing loaded: no S3 record in the window, where they are instead.
std::string NothingInWindowNote(const BootRecords& records, const Cpu& cpu);
// A warning when the image does not begin at the window's start.
std::optional<std::string> GapNote(const BootRecords& records, const Cpu& cpu);
// The refusal of a RAM image of `size` bytes when it is larger than the window.
std::optional<std::string> OversizeProblem(std::size_t size, const Cpu& cpu);
// After the loader's address message for a record at or above the flash's end.
std::string OutsideFlashNote(const RecordPlace& record);
// A record left out by --skip-outside.
std::string SkippedNote(const RecordPlace& record);
// A boot record left out by --skip-outside.
std::string SkippedBootNote(const RecordPlace& record, const Cpu& cpu);
// After a boot file that lies partly outside the window: where it starts, what to do.
std::string PartlyOutsideNote(const BootRecords& records, const Cpu& cpu);
// A warning when the S7 record's entry is not where the chip starts the program.
std::optional<std::string> EntryNote(uint32_t entry, const Cpu& cpu);
// "Not Found Firmware File: fw.mot" and what the name is when it is there but no file.
std::optional<std::string> NotAFileMessage(const char* notFound, const std::string& name);
// What a firmware file without S-records looks like, and how to read it.
std::optional<std::string> OtherFormatNote(const std::string& name);

}  // namespace tolvane::cli
