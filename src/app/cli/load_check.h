#pragma once

// The files loaded as the window's "...." buttons load them. A refusal is printed as
// `file:line: text`, with lines of the command line's own after it where the window would
// leave a user guessing: why a boot file loaded nothing, a firmware record outside the
// flash, the option that takes a file without end record.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "app/cli/cpu.h"
#include "image/byte_stream.h"
#include "image/firmware_image.h"
#include "image/load_result.h"
#include "image/report.h"

namespace tolvane::cli {

// Where a command's texts go while the files load.
class LoadOutput {
 public:
  virtual ~LoadOutput() = default;
  // A refusal: the message box's text after the file and line it points at.
  virtual void Message(const std::string& text) = 0;
  virtual int MessageCount() const = 0;
  virtual const std::string& LastMessage() const = 0;
  // A line of the command line's own.
  virtual void Note(const std::string& text) = 0;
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
  bool allowNoEndRecord = false;
};

// How each file's load failed; nothing when its image can be sent.
struct ImageProblems {
  std::optional<LoadResult> boot;
  std::optional<LoadResult> firmware;
  bool Any() const { return boot || firmware; }
  // The one a command reports: the firmware's, else the boot file's.
  const LoadResult& First() const { return firmware ? *firmware : *boot; }
};

// Loads the files given as the window's "...." buttons do, with the lines of the command
// line's own. A boot file with no record in the CPU's RAM window fails with "Not Found
// Boot File", as Start would say. With `skipOutside` records outside the window or the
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
// A refusal as the command line prints it: `file:line: text` (or `file:0x54: text`) for a
// refusal of one record; the text alone for one of the whole file, which names it.
std::string RefusalText(const LoadResult& result);
// After the refusal of a file without end record: the option that takes it.
std::string NoEndRecordNote();
// "Not Found Firmware File: fw.mot" and what the name is when it is there but no file.
std::optional<std::string> NotAFileMessage(const char* notFound, const std::string& name);
// What a firmware file without data in its format looks like, and how to read it.
std::optional<std::string> OtherFormatNote(const std::string& name);

}  // namespace tolvane::cli
