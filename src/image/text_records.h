#pragma once

// The reading every text format shares: opening, UTF-16, line ends, blank and comment
// lines, lines that are no record among the data records, text after a Ctrl-Z, and a
// read that failed part-way. The format's parser sees one record line at a time.

#include <cstdint>
#include <string>
#include <string_view>

#include "image/image_pipeline.h"
#include "image/load_result.h"
#include "image/text_file.h"

namespace tolvane {

// What a line turned out to be.
enum class LineKind {
  NotARecord,  // neither record nor blank: a comment, or a damaged record
  Data,        // a data record, placed
  End,         // an end record: what follows may be another whole file
  Other,       // any other record (header, count, address base)
  Failed,      // refused; the parser has set the result
};

class TextRecordParser {
 public:
  virtual ~TextRecordParser() = default;
  // One line without its line end, blanks in front and a UTF-8 byte order mark removed;
  // never empty. `inData`: data records came before and no end record since.
  virtual LineKind Apply(std::string_view text, const TextLine& line, uint64_t number, bool inData,
                         LoadResult& failure) = 0;
  // "Illegal S Format": the start of the format's messages.
  virtual std::string_view Prefix() const = 0;
  // "Illegal S Format (not a record) [Q1130010...]".
  std::string NotARecordText(std::string_view text, const TextLine& line) const {
    return Message("not a record", text, line);
  }

 protected:
  // "Illegal S Format (what) [shown]", "..." after the shown text of a cut-off line.
  std::string Message(const std::string& what, std::string_view shown, const TextLine& line) const;
  // Places a data record read from line `number`: Data, or Failed with `failure` set.
  LineKind PlaceData(Placement& placement, uint64_t address, const uint8_t* data,
                     std::size_t length, uint64_t number, std::string_view addressText,
                     std::string_view shown, const TextLine& line, LoadResult& failure) const;
};

// Reads `name` line by line into `parser`; its records go to `placement`. `role` is
// "Firmware File" or "Boot File". Ok when every line was taken: the caller then closes
// the placement.
LoadResult ReadTextRecords(const std::string& name, const char* role, Placement& placement,
                           TextRecordParser& parser);

// Text after a record's last digit other than blanks: a lost line end joined two records.
bool TextAfterRecord(std::string_view rest, const TextLine& line);

}  // namespace tolvane
