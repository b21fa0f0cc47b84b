#include "image/mot_image.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "image/format_messages.h"
#include "image/hex_text.h"

namespace tolvane {

namespace {

// What the lines read so far add up to.
struct MotTally {
  std::size_t dataRecords = 0;  // what an S5/S6 count counts
  std::size_t loaded = 0;
  // Nothing follows the last end record or count record: had the file been cut after it,
  // that record would be missing too.
  bool endRecord = false;
};

// Applies one line; false when loading has to stop.
bool ApplyLine(const TextLine& line, bool firstLine, ByteStream& stream, MessageSink& sink,
               const MotLoadOptions& options, MotTally& tally) {
  const std::string_view text = RecordStart(line.Text(), firstLine);
  if (text.size() < 2 || text[0] != 'S') return true;  // blank, comment
  const char type = text[1];
  const int addressBytes = AddressBytes(type);
  if (addressBytes == 0) return true;  // S0, S4 and whatever else
  const bool data = type >= '1' && type <= '3';

  const std::optional<CheckedRecord> record =
      CheckRecord(text, addressBytes, data, tally.dataRecords, line, sink);
  if (!record) return false;
  if (type == '5' || type == '6') {
    tally.endRecord = true;
    return true;
  }
  if (!data) {
    tally.endRecord = true;  // S7, S8, S9
    return true;
  }

  ++tally.dataRecords;
  tally.endRecord = false;
  const uint32_t value = record->address;
  const std::size_t length = record->length;
  const std::string_view dataText = record->dataText;
  const std::string_view addressText = CutText(text, 5, 2 * addressBytes);
  // Eight digits of 0x80000000 and above read as negative.
  const int64_t address = static_cast<int32_t>(value);
  if (address < 0 || address >= static_cast<int64_t>(kFlashSize)) {
    const RecordFate fate = options.skipOutside ? RecordFate::Skipped : RecordFate::Refused;
    sink.RecordRead({value, length, fate});
    if (options.skipOutside) return true;
    sink.ShowMessage(AddressMessage(addressText, dataText, line));
    return false;
  }
  const std::size_t inside = std::min(length, kFlashSize - static_cast<std::size_t>(address));
  if (inside < length) {
    // Its tail would be dropped unseen: only a left-out-on-purpose tail is left out.
    sink.RecordRead(
        {value, length, options.skipOutside ? RecordFate::Clipped : RecordFate::Refused});
    if (!options.skipOutside) {
      sink.ShowMessage(AddressMessage(addressText, dataText, line));
      return false;
    }
  } else {
    sink.RecordRead({value, length, RecordFate::Loaded});
  }
  ++tally.loaded;
  WriteRecordData(stream, static_cast<std::size_t>(address), dataText, inside);
  return true;
}

}  // namespace

bool ReadMotLine(TextFile& file, TextLine& line) {
  return ReadRecordLine(file, line);
}

void LoadMotFile(const std::string& name, ByteStream& stream, std::size_t size, MessageSink& sink,
                 const MotLoadOptions& options) {
  stream.Clear();
  TextFile file;
  if (!file.Open(name)) {
    sink.ShowMessage("Not Found Firmware File [" + name + "]");
    return;
  }
  // Erased flash reads 0xFF; blocks left so are skipped when writing.
  stream.Fill(0xFF, size);

  TextLine line;
  MotTally tally;
  for (bool first = true; ReadMotLine(file, line); first = false) {
    if (!ApplyLine(line, first, stream, sink, options, tally)) {
      // Half a firmware must not look like a loaded one.
      stream.Clear();
      return;
    }
  }
  if (file.Failed()) {
    // Half a file must not look like a loaded one.
    stream.Clear();
    sink.ShowMessage("Not Found Firmware File [" + name + "]");
  } else if (tally.loaded == 0) {
    // An Intel HEX file, a binary or a UTF-16 text would pass for blank flash: a write
    // would erase the chip and send nothing.
    stream.Clear();
    sink.ShowMessage("No S-record data in the Firmware File [" + name + "]");
  } else if (!tally.endRecord) {
    // Legal (srec_cat -data-only writes none), but also what a copy cut short looks like.
    sink.ShowWarning(NoEndRecordWarning("S7/S8/S9", "Firmware File", name));
  }
}

}  // namespace tolvane
