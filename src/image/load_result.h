#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tolvane {

// Why a file did not load; callers decide by this, never by the text.
enum class LoadKind {
  Ok,
  NotFound,          // no file by that name, or it could not be read to its end
  Length,            // a record's count is too small or not hexadecimal
  Address,           // a record's address is not hexadecimal or lies outside the flash
  NotHex,            // a data or checksum digit is not hexadecimal
  Checksum,          // a record's checksum does not add up
  Count,             // an S5/S6 count is not the number of data records
  RecordType,        // an Intel HEX record type the loader does not know
  TextAfterRecord,   // more text after a record's checksum: two records joined
  NotARecord,        // a line among the data records that is no record
  AfterEndRecord,    // an Intel HEX record after its end record
  AfterCtrlZ,        // more text after a Ctrl-Z that ends the text
  Overlap,           // two records give different bytes for one address
  PastEnd,           // a record runs past the end of the flash or the RAM window
  NoData,            // nothing to write
  NoEndRecord,       // the file may be cut short
  Utf16,             // UTF-16 text
  ElfFormat,         // an ELF file this program cannot load
  OutsideWindow,     // a boot program partly outside the CPU's RAM window
  NothingInWindow,   // no boot program data in the CPU's RAM window
  NotAtWindowStart,  // a boot program that does not begin where the chip starts it
};

// "length", "address", ...: the names JSON output gives.
const char* LoadKindName(LoadKind kind);

// Where in the file a result points: a line of a text file, or a byte offset.
struct Where {
  std::string file;
  uint64_t line = 0;  // 1-based; 0 when none
  std::optional<uint64_t> offset;
  // "fw.mot:12", "fw.elf:0x54", "fw.mot".
  std::string Text() const;
};

struct LoadResult {
  LoadKind kind = LoadKind::Ok;
  Where where;
  // What the window shows in its message box.
  std::string text;

  bool Ok() const { return kind == LoadKind::Ok; }
  // "fw.mot:12: Illegal S Format (checksum) [...]", as compilers and srec_cat say it.
  std::string FileLineText() const;
};

}  // namespace tolvane
