#pragma once

// The one road every file format takes: its parser yields records (address, bytes,
// where), a Placement puts them into the flash or a CPU's RAM window and judges range,
// overlap and gaps, and its closing checks end in one LoadResult.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chip/cpu_table.h"
#include "image/byte_stream.h"
#include "image/load_result.h"
#include "image/report.h"

namespace tolvane {

inline constexpr std::size_t kFlashSize = 0x40000;

// One piece of data as a parser read it.
struct Record {
  uint64_t address = 0;
  const uint8_t* data = nullptr;
  std::size_t length = 0;
  uint64_t line = 0;               // text formats: the record's line
  std::optional<uint64_t> offset;  // ELF and binary: where its bytes lie in the file
  // What a message about it shows: "Illegal S Format", the address as the record writes
  // it, and the text in brackets (a record's data text, or the file's name).
  std::string_view prefix;
  std::string_view addressText;
  std::string_view shown;
  bool shownCut = false;  // the line was longer than what is kept
  // A message of its own for data outside the flash (a binary file's), instead of the
  // prefix's address message.
  std::string_view outsideText;
};

// "Illegal S Format (what) [shown]", with "..." after a cut-off text.
std::string RecordMessage(const Record& record, const std::string& what);

// What a parser learned beside the records.
struct FileFacts {
  // The format's end record types ("S7/S8/S9", "01"); nothing for a format without one.
  const char* endTypes = nullptr;
  bool endRecord = false;
  std::optional<uint32_t> entry;
};

struct PlaceOptions {
  // Data outside the target is left out (and data running past its end cut) instead of
  // refused.
  bool skipOutside = false;
  // A text file without an end record loads; otherwise it is refused as maybe cut short.
  bool allowNoEndRecord = false;
};

class Placement {
 public:
  // The flash 0..kFlashSize-1 over `size` bytes of 0xFF; `formatName` as in "No S-record
  // data in the Firmware File".
  static Placement Flash(ByteStream& stream, std::size_t size, const std::string& name,
                         const char* formatName, MessageSink& sink, PlaceOptions options);
  // The CPU's RAM window, 0x00 where no record is.
  static Placement Ram(ByteStream& stream, const CpuFacts& cpu, const std::string& name,
                       MessageSink& sink, PlaceOptions options);

  // Places one record; a failure leaves the stream empty.
  LoadResult Add(const Record& record);
  // The closing checks once every record is in; a failure leaves the stream empty.
  LoadResult Close(const FileFacts& facts);
  // A failure found outside the placement: the stream is emptied and `result` returned.
  LoadResult Fail(LoadResult result);

  const std::string& Name() const { return name_; }
  Where At(uint64_t line, std::optional<uint64_t> offset = std::nullopt) const;

 private:
  Placement(ByteStream& stream, const std::string& name, MessageSink& sink, PlaceOptions options);
  LoadResult Put(const Record& record, std::size_t at, std::size_t n);
  LoadResult Refuse(LoadKind kind, const Record& record, std::string text);

  ByteStream& stream_;
  std::string name_;
  MessageSink& sink_;
  PlaceOptions options_;
  const CpuFacts* cpu_ = nullptr;  // nothing for the flash
  const char* formatName_ = "";
  uint64_t low_ = 0;
  uint64_t limit_ = kFlashSize;  // one past the last address
  struct Origin {
    uint64_t line;
    std::optional<uint64_t> offset;
  };
  // Where each record was and what it covered; which bytes of the target have been
  // written (a bit each, so a load starts without clearing a word per byte).
  struct Placed {
    Origin origin;
    std::size_t at;
    std::size_t n;
  };
  bool Written(std::size_t at) const { return (written_[at / 64] >> (at % 64)) & 1u; }
  bool AnyWritten(std::size_t at, std::size_t n) const;
  void MarkWritten(std::size_t at, std::size_t n);
  std::vector<uint64_t> written_;
  std::vector<Placed> places_;
  std::size_t loaded_ = 0;
  std::size_t bytesOutside_ = 0;
  uint64_t lowest_ = UINT64_MAX;
  Origin lowestOrigin_{0, std::nullopt};
};

// A record's place for a message: "line 12", "offset 0x54".
std::string PlaceText(uint64_t line, std::optional<uint64_t> offset);

// Eight hexadecimal digits (more for an Intel HEX address past 32 bits).
std::string Hex8(uint64_t value);

// "No end record (S7) in the Boot File [b.mot]: the file may be cut short."
std::string NoEndRecordText(const char* types, const char* file, const std::string& name);

// "b.mot has no end record: it may be cut short. Write it anyway?", the window's question.
std::string NoEndRecordQuestion(const std::string& name);

// "4096 bytes of the Boot File lie outside FFFFE800-FFFFFFFF (SH7144): is the CPU right?"
std::string OutsideWindowMessage(std::size_t bytes, const CpuFacts& cpu);

// Shows a failed result's text in the sink's message box: every failure but the ones a
// front end words itself (no boot data in the window, Start says it; no end record, a
// question).
LoadResult Shown(LoadResult result, MessageSink& sink);

}  // namespace tolvane
