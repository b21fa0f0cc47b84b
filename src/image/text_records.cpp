/*
 * Runs a format's TextRecordParser over a file's lines and turns what goes wrong around the
 * records into failures through the placement. ReadTextRecords refuses UTF-16 text, strips a UTF-8
 * byte order mark and leading blanks, and hands each non-blank line to the parser with the inData
 * state. The parser places data records through PlaceData, which forwards them to Placement::Add.
 * Ok comes only after the whole text was read.
 */
#include "image/text_records.h"

#include <algorithm>
#include <string>

namespace tolvane {

namespace {

// UTF-16 text, told by its byte order mark or by ASCII characters each beside a NUL.
bool LooksUtf16(std::string_view head) {
  if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF")) return true;
  // Judges at most the first 512 bytes: with 12 pairs, 11 ASCII characters each followed by a NUL
  // give 110 >= 108, so the text counts as little-endian UTF-16.
  const std::size_t pairs = std::min<std::size_t>(head.size(), 512) / 2;
  if (pairs < 2) return false;
  std::size_t low = 0, high = 0;  // little- and big-endian characters
  for (std::size_t i = 0; i < pairs; ++i) {
    const auto a = static_cast<unsigned char>(head[2 * i]);
    const auto b = static_cast<unsigned char>(head[2 * i + 1]);
    if (a != 0 && a < 0x80 && b == 0) ++low;
    if (a == 0 && b != 0 && b < 0x80) ++high;
  }
  return std::max(low, high) * 10 >= pairs * 9;
}

std::string Shown(std::string_view text, const TextLine& line) {
  std::string shown(text);
  if (line.Cut()) shown += "...";
  return shown;
}

}  // namespace

std::string TextRecordParser::Message(const std::string& what, std::string_view shown,
                                      const TextLine& line) const {
  return std::string(Prefix()) + " (" + what + ") [" + Shown(shown, line) + "]";
}

LineKind TextRecordParser::PlaceData(Placement& placement, uint64_t address, const uint8_t* data,
                                     std::size_t length, uint64_t number,
                                     std::string_view addressText, std::string_view shown,
                                     const TextLine& line, LoadResult& failure) const {
  Record record;
  record.address = address;
  record.data = data;
  record.length = length;
  record.line = number;
  record.prefix = Prefix();
  record.addressText = addressText;
  record.shown = shown;
  record.shownCut = line.Cut();
  // The placement's result decides the line: Ok makes it Data, anything else goes back through
  // failure for ReadTextRecords to pass to Fail.
  LoadResult result = placement.Add(record);
  if (result.Ok()) return LineKind::Data;
  failure = std::move(result);
  return LineKind::Failed;
}

bool TextAfterRecord(std::string_view rest, const TextLine& line) {
  // A cut line counts as having text after the record, since its dropped part cannot be checked.
  return line.Cut() || rest.find_first_not_of(" \t") != std::string_view::npos;
}

LoadResult ReadTextRecords(const std::string& name, const char* role, Placement& placement,
                           TextRecordParser& parser) {
  const std::string notFound = std::string("Not Found ") + role + " [" + name + "]";
  TextFile file;
  if (!file.Open(name)) return placement.Fail({LoadKind::NotFound, placement.At(0), notFound});
  if (LooksUtf16(file.Peek())) {
    return placement.Fail({LoadKind::Utf16, placement.At(0),
                           std::string("The ") + role +
                               " is UTF-16 text: save it as ASCII or UTF-8 (PowerShell: "
                               "Out-File -Encoding ascii) [" +
                               name + "]"});
  }
  TextLine line;
  uint64_t number = 0;
  bool inData = false;
  bool sawData = false;
  // A line that is no record, after data records: refused once another record shows
  // that it stood among them (its data would be lost), ignored at the end of the file.
  uint64_t strayLine = 0;
  std::string strayText;
  while (ReadRecordLine(file, line)) {
    ++number;
    std::string_view text = line.Text();
    // Only the first line can carry a byte order mark.
    if (number == 1 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    const std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) continue;  // blank
    text.remove_prefix(start);
    LoadResult failure;
    const LineKind kind = parser.Apply(text, line, number, inData, failure);
    if (kind == LineKind::Failed) return placement.Fail(std::move(failure));
    if (kind == LineKind::NotARecord) {
      // Only the first stray line is kept, so the failure names the earliest one; stray lines
      // before any data or after an end record are skipped.
      if (inData && strayLine == 0) {
        strayLine = number;
        strayText = parser.NotARecordText(text, line);
      }
      continue;
    }
    if (strayLine != 0) {
      return placement.Fail({LoadKind::NotARecord, placement.At(strayLine), std::move(strayText)});
    }
    // An end record clears inData, so text between two joined files is not taken for a stray line
    // among data.
    if (kind == LineKind::Data) inData = sawData = true;
    if (kind == LineKind::End) inData = false;
  }
  // A read error is reported with the same message as a file that could not be opened.
  if (file.Failed()) {
    // Half a file must not look like a loaded one.
    return placement.Fail({LoadKind::NotFound, placement.At(0), notFound});
  }
  // With no data before it, saying that there is none helps more.
  if (sawData && file.EndedAtCtrlZ() && !file.RestIsBlank()) {
    // number is the line the Ctrl-Z ended, so the failure points there.
    return placement.Fail({LoadKind::AfterCtrlZ, placement.At(number),
                           std::string("Text after the end-of-file mark (Ctrl-Z) in the ") + role +
                               " [" + name + "]: two files joined?"});
  }
  return {LoadKind::Ok, placement.At(0), ""};
}

}  // namespace tolvane
