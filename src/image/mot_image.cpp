#include "image/mot_image.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "image/format_messages.h"
#include "image/hex_text.h"
#include "image/text_records.h"

namespace tolvane {

namespace {

constexpr std::string_view kPrefix = "Illegal S Format";

class SrecParser final : public TextRecordParser {
 public:
  SrecParser(std::string_view dataTypes, std::string_view endTypes, Placement& placement,
             FileFacts& facts)
      : dataTypes_(dataTypes), endTypes_(endTypes), placement_(placement), facts_(facts) {}

  std::string_view Prefix() const override { return kPrefix; }

  LineKind Apply(std::string_view text, const TextLine& line, uint64_t number, bool inData,
                 LoadResult& failure) override {
    if (text.size() < 2 || text[0] != 'S' || text[1] < '0' || text[1] > '9') {
      return LineKind::NotARecord;  // a comment, or a damaged record
    }
    const char type = text[1];
    const bool data = type >= '1' && type <= '3';
    const bool end = type >= '7' && type <= '9';
    const int addressBytes = AddressBytes(type);
    if (addressBytes == 0) {
      // A header after data records is a damaged data record more often than a header.
      if (type == '0' && inData) {
        failure = {LoadKind::NotARecord, placement_.At(number),
                   Message("S0 header among the data records", CutText(text, 9), line)};
        return LineKind::Failed;
      }
      return type == '0' ? LineKind::Other : LineKind::NotARecord;
    }
    if (data && dataTypes_.find(type) == std::string_view::npos) {
      // No part of this image, but an S5 count counts it.
      ++dataRecords_;
      return LineKind::Data;
    }
    if (end && endTypes_.find(type) == std::string_view::npos) return LineKind::End;

    LoadKind kind = LoadKind::Ok;
    std::string why;
    const std::optional<CheckedRecord> record =
        CheckRecord(text, addressBytes, data, dataRecords_, line, kind, why);
    if (!record) {
      failure = {kind, placement_.At(number), std::move(why)};
      return LineKind::Failed;
    }
    // The count covers address, data and checksum; nothing may follow them.
    const int count = HexByte(CutText(text, 3, 2));
    const std::size_t used = 4 + 2 * static_cast<std::size_t>(count);
    if (TextAfterRecord(text.substr(std::min(used, text.size())), line)) {
      failure = {LoadKind::TextAfterRecord, placement_.At(number),
                 Message("text after the checksum", record->dataText, line)};
      return LineKind::Failed;
    }
    if (!data) {
      // Nothing follows the last end record or count record: had the file been cut after
      // it, that record would be missing too.
      facts_.endRecord = true;
      if (end) facts_.entry = record->address;
      return end ? LineKind::End : LineKind::Other;
    }
    ++dataRecords_;
    facts_.endRecord = false;
    uint8_t bytes[256];  // a two-digit count leaves at most 252 data bytes
    const std::size_t n = HexBytes(record->dataText, record->length, bytes);
    return PlaceData(placement_, record->address, bytes, n, number,
                     CutText(text, 5, 2 * static_cast<std::size_t>(addressBytes)), record->dataText,
                     line, failure);
  }

 private:
  std::string_view dataTypes_;
  std::string_view endTypes_;
  Placement& placement_;
  FileFacts& facts_;
  std::size_t dataRecords_ = 0;  // what an S5/S6 count counts
};

}  // namespace

bool ReadMotLine(TextFile& file, TextLine& line) {
  return ReadRecordLine(file, line);
}

LoadResult ReadSrecFile(const std::string& name, const char* role, std::string_view dataTypes,
                        std::string_view endTypes, Placement& placement, FileFacts& facts) {
  SrecParser parser(dataTypes, endTypes, placement, facts);
  return ReadTextRecords(name, role, placement, parser);
}

LoadResult LoadMotFile(const std::string& name, ByteStream& stream, std::size_t size,
                       MessageSink& sink, const MotLoadOptions& options) {
  Placement placement = Placement::Flash(stream, size, name, "S-record", sink,
                                         {options.skipOutside, options.allowNoEndRecord});
  FileFacts facts;
  facts.endTypes = "S7/S8/S9";
  LoadResult result = ReadSrecFile(name, "Firmware File", "123", "789", placement, facts);
  if (result.Ok()) result = placement.Close(facts);
  return Shown(std::move(result), sink);
}

}  // namespace tolvane
