/*
 * Turns parsed records into an image and each failure into one worded LoadResult. A Placement made
 * by Flash gets a 0xFF background over the stream; one made by Ram gets an emptied stream and the
 * CPU's window. Each record goes through Add, which judges its start and end against the target,
 * then Put, which checks a bit-per-byte written map for differing overlaps before writing. Close
 * then runs the closing checks in order, and every failure passes through Fail, which empties the
 * stream.
 */
#include "image/image_pipeline.h"

#include <algorithm>
#include <string>

namespace tolvane {

// Every enumerator has a case; the trailing return is reached only for a value outside the
// enumeration.
const char* LoadKindName(LoadKind kind) {
  switch (kind) {
    case LoadKind::Ok:
      return "ok";
    case LoadKind::NotFound:
      return "not-found";
    case LoadKind::Length:
      return "length";
    case LoadKind::Address:
      return "address";
    case LoadKind::NotHex:
      return "not-hex";
    case LoadKind::Checksum:
      return "checksum";
    case LoadKind::Count:
      return "count";
    case LoadKind::RecordType:
      return "record-type";
    case LoadKind::TextAfterRecord:
      return "text-after-record";
    case LoadKind::NotARecord:
      return "not-a-record";
    case LoadKind::AfterEndRecord:
      return "after-end-record";
    case LoadKind::AfterCtrlZ:
      return "after-ctrl-z";
    case LoadKind::Overlap:
      return "overlap";
    case LoadKind::PastEnd:
      return "past-end";
    case LoadKind::NoData:
      return "no-data";
    case LoadKind::NoEndRecord:
      return "no-end-record";
    case LoadKind::Utf16:
      return "utf-16";
    case LoadKind::ElfFormat:
      return "elf-format";
    case LoadKind::OutsideWindow:
      return "outside-window";
    case LoadKind::NothingInWindow:
      return "nothing-in-window";
    case LoadKind::NotAtWindowStart:
      return "not-at-window-start";
  }
  return "";
}

// Digits are added from the low end, at least eight, and more while bits remain: 0x1F gives
// 0000001F, 0x100000000 gives nine digits.
std::string Hex8(uint64_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (int i = 0; i < 8 || value != 0; ++i, value >>= 4)
    text.insert(text.begin(), kDigits[value & 15]);
  return text;
}

namespace {

// Leading zeros go but the last digit stays. For 0x54, Hex8 gives 00000054 and the first non-zero
// is at 6, so the result is 0x54. For zero, npos is clipped to 7, so the result is 0x0.
std::string HexOffset(uint64_t value) {
  std::string text = Hex8(value);
  text.erase(0, std::min(text.find_first_not_of('0'), text.size() - 1));
  return "0x" + text;
}

}  // namespace

// An offset wins over a line, and a line of 0 means none, which leaves only the file name.
std::string Where::Text() const {
  if (offset) return file + ":" + HexOffset(*offset);
  if (line > 0) return file + ":" + std::to_string(line);
  return file;
}

std::string LoadResult::FileLineText() const {
  const std::string at = where.Text();
  return at.empty() ? text : at + ": " + text;
}

std::string PlaceText(uint64_t line, std::optional<uint64_t> offset) {
  if (offset) return "offset " + HexOffset(*offset);
  return "line " + std::to_string(line);
}

std::string RecordMessage(const Record& record, const std::string& what) {
  std::string text(record.prefix);
  text += " (" + what + ") [";
  text += record.shown;
  if (record.shownCut) text += "...";
  return text + "]";
}

std::string NoEndRecordText(const char* types, const char* file, const std::string& name) {
  return std::string("No end record (") + types + ") in the " + file + " [" + name +
         "]: the file may be cut short.";
}

std::string NoEndRecordQuestion(const std::string& name) {
  return name + " has no end record: it may be cut short. Write it anyway?";
}

std::string OutsideWindowMessage(std::size_t bytes, const CpuFacts& cpu) {
  return std::to_string(bytes) +
         (bytes == 1 ? " byte of the Boot File lies" : " bytes of the Boot File lie") +
         " outside " + Hex8(cpu.window.low) + "-" + Hex8(cpu.window.high) + " (" + cpu.name +
         "): is the CPU right?";
}

LoadResult Shown(LoadResult result, MessageSink& sink) {
  if (!result.Ok() && result.kind != LoadKind::NothingInWindow &&
      result.kind != LoadKind::NoEndRecord) {
    sink.ShowMessage(result.text);
  }
  return result;
}

Placement::Placement(ByteStream& stream, const std::string& name, MessageSink& sink,
                     PlaceOptions options)
    : stream_(stream), name_(name), sink_(sink), options_(options) {}

Placement Placement::Flash(ByteStream& stream, std::size_t size, const std::string& name,
                           const char* formatName, MessageSink& sink, PlaceOptions options) {
  Placement placement(stream, name, sink, options);
  placement.formatName_ = formatName;
  // One bit per byte of the whole flash, 64 bytes to a word: 0x40000 / 64 = 4096 words, whatever
  // `size` is.
  placement.written_.assign(kFlashSize / 64, 0);
  // Emptied before the fill so that no byte of an earlier load survives under the background.
  stream.Clear();
  // Erased flash reads 0xFF; blocks left so are skipped when writing.
  stream.Fill(0xFF, size);
  return placement;
}

Placement Placement::Ram(ByteStream& stream, const CpuFacts& cpu, const std::string& name,
                         MessageSink& sink, PlaceOptions options) {
  Placement placement(stream, name, sink, options);
  placement.cpu_ = &cpu;
  placement.low_ = cpu.window.low;
  // Kept in 64 bits so that a window ending at FFFFFFFF gives a limit of 0x100000000 rather than
  // wrapping to 0.
  placement.limit_ = uint64_t{cpu.window.high} + 1;
  // Rounded up to whole words: a 0x1800-byte window needs 0x60 words, a 0x1801-byte one 0x61.
  placement.written_.assign((cpu.window.Size() + 63) / 64, 0);
  stream.Clear();
  return placement;
}

Where Placement::At(uint64_t line, std::optional<uint64_t> offset) const {
  return Where{name_, line, offset};
}

LoadResult Placement::Fail(LoadResult result) {
  // Half an image must not look like a loaded one.
  stream_.Clear();
  return result;
}

LoadResult Placement::Refuse(LoadKind kind, const Record& record, std::string text) {
  return Fail({kind, At(record.line, record.offset), std::move(text)});
}

LoadResult Placement::Add(const Record& record) {
  // Cut to 32 bits only for the sink; the checks below use the full 64-bit address.
  const uint32_t told = static_cast<uint32_t>(record.address);
  const std::size_t length = record.length;
  // Only the start is judged here. A start inside the target whose tail runs past it goes to the
  // past-end check below.
  if (record.address < low_ || record.address >= limit_) {
    if (cpu_ != nullptr) {
      // Judged when the file is closed: a program for the other CPU, or data left out.
      bytesOutside_ += length;
      sink_.RecordRead({told, length, RecordFate::Skipped});
      // An empty result is Ok, because LoadKind defaults to Ok.
      return {};
    }
    sink_.RecordRead(
        {told, length, options_.skipOutside ? RecordFate::Skipped : RecordFate::Refused});
    if (options_.skipOutside) return {};
    // A record's own outsideText, when there is one, replaces the usual "adrs" message.
    return Refuse(LoadKind::Address, record,
                  record.outsideText.empty()
                      ? RecordMessage(record, "adrs " + std::string(record.addressText))
                      : std::string(record.outsideText));
  }
  std::size_t n = length;
  // This cannot underflow, since the start is already below limit_. For example, with a flash
  // limit of 0x40000, a 16-byte record at 0x3FFF8 has room for 8 bytes.
  if (n > limit_ - record.address) {
    // Its tail would be dropped unseen: only a left-out-on-purpose tail is left out.
    sink_.RecordRead(
        {told, length, options_.skipOutside ? RecordFate::Clipped : RecordFate::Refused});
    if (!options_.skipOutside) {
      const std::string end = cpu_ == nullptr ? "flash" : "RAM window";
      return Refuse(
          LoadKind::PastEnd, record,
          record.outsideText.empty()
              ? RecordMessage(record, "runs past the " + end + "'s end " + Hex8(limit_ - 1))
              : std::string(record.outsideText));
    }
    // In the example above, 8 bytes are written and the other 8 are dropped.
    n = static_cast<std::size_t>(limit_ - record.address);
  } else {
    sink_.RecordRead({told, length, RecordFate::Loaded});
  }
  // Offsets in the stream and in written_ count from low_, so the window's first byte is offset 0.
  return Put(record, static_cast<std::size_t>(record.address - low_), n);
}

// Steps a byte at a time up to a 64-byte boundary, then a whole word at a time while 64 or more
// bytes remain. For at=60 and n=140, that is bits 60-63, words 1 and 2, then bits 192-199.
bool Placement::AnyWritten(std::size_t at, std::size_t n) const {
  for (std::size_t i = at; i < at + n;) {
    if (i % 64 == 0 && at + n - i >= 64) {
      if (written_[i / 64] != 0) return true;
      i += 64;
    } else {
      if (Written(i)) return true;
      ++i;
    }
  }
  return false;
}

// Takes the same walk as AnyWritten, setting a whole word at once where an aligned 64 bytes are
// all covered.
void Placement::MarkWritten(std::size_t at, std::size_t n) {
  for (std::size_t i = at; i < at + n;) {
    if (i % 64 == 0 && at + n - i >= 64) {
      written_[i / 64] = ~uint64_t{0};
      i += 64;
    } else {
      written_[i / 64] |= uint64_t{1} << (i % 64);
      ++i;
    }
  }
}

LoadResult Placement::Put(const Record& record, std::size_t at, std::size_t n) {
  // The placement keeps every record inside the target, which written_ covers.
  if (AnyWritten(at, n)) {
    const std::vector<uint8_t>& bytes = stream_.Bytes();
    for (std::size_t i = 0; i < n; ++i) {
      // The same bytes twice (a file joined to itself) are harmless; other bytes mean one
      // record or the other is wrong, and which cannot be told.
      if (!Written(at + i) || bytes[at + i] == record.data[i]) continue;
      // The last record that covered the byte wrote it (any before it wrote the same).
      const auto last = std::find_if(places_.rbegin(), places_.rend(), [&](const Placed& p) {
        return p.at <= at + i && at + i < p.at + p.n;
      });
      const Origin& first = last->origin;
      return Refuse(LoadKind::Overlap, record,
                    RecordMessage(record, "data at " + Hex8(low_ + at + i) +
                                              " differs: " + PlaceText(first.line, first.offset) +
                                              " and " + PlaceText(record.line, record.offset)));
    }
  }
  // The origin is kept before writing, so that a later overlap can name this record's line or
  // offset.
  places_.push_back({{record.line, record.offset}, at, n});
  stream_.SetPosition(at);
  stream_.Write(record.data, n);
  MarkWritten(at, n);
  ++loaded_;
  // lowest_ starts at UINT64_MAX, so the first record placed always sets it.
  if (record.address < lowest_) {
    lowest_ = record.address;
    lowestOrigin_ = places_.back().origin;
  }
  return {};
}

// The first failing check decides the result. With nothing loaded in the window, outside bytes do
// not give OutsideWindow, because that check needs loaded_ > 0; such a load ends as
// NothingInWindow.
LoadResult Placement::Close(const FileFacts& facts) {
  if (cpu_ == nullptr) {
    if (loaded_ == 0) {
      // Nothing to write would pass for blank flash: a write would erase the chip.
      return Fail(
          {LoadKind::NoData, At(0),
           std::string("No ") + formatName_ + " data in the Firmware File [" + name_ + "]"});
    }
  } else {
    const CpuFacts& cpu = *cpu_;
    if (loaded_ > 0 && bytesOutside_ > 0 && !options_.skipOutside) {
      // Part of the program would be missing: usually a program linked for the other CPU.
      return Fail({LoadKind::OutsideWindow, At(0), OutsideWindowMessage(bytesOutside_, cpu)});
    }
    if (loaded_ == 0) return Fail({LoadKind::NothingInWindow, At(0), "Not Found Boot File"});
    // This is reached only with data loaded, so lowest_ holds a real address. A start at the other
    // CPU's window start names that CPU.
    if (lowest_ != cpu.window.low) {
      // The chip starts the program at the window's first byte: it would start in the
      // zeros sent in front of it.
      const std::string fits = lowest_ == cpu.Other().window.low
                                   ? std::string("it fits the ") + cpu.Other().name
                                   : "a boot program must begin at " + Hex8(cpu.window.low) +
                                         ", where the chip starts it";
      return Fail({LoadKind::NotAtWindowStart, At(lowestOrigin_.line, lowestOrigin_.offset),
                   "The Boot File starts at " + Hex8(lowest_) +
                       ", not at the start of the RAM window " + Hex8(cpu.window.low) + "-" +
                       Hex8(cpu.window.high) + " (" + cpu.name + "): " + fits + " [" + name_ +
                       "]"});
    }
  }
  // A null endTypes means the format has no end record, so this check is skipped.
  if (facts.endTypes != nullptr && !facts.endRecord && !options_.allowNoEndRecord) {
    return Fail(
        {LoadKind::NoEndRecord, At(0),
         NoEndRecordText(facts.endTypes, cpu_ == nullptr ? "Firmware File" : "Boot File", name_)});
  }
  // The entry reaches the sink only after every check has passed.
  if (facts.entry) sink_.EntryRead(*facts.entry);
  return {LoadKind::Ok, At(0), ""};
}

}  // namespace tolvane
