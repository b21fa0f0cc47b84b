#include "image/mot_image.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "image/format_messages.h"
#include "image/hex_text.h"

namespace tolvane {

namespace {

constexpr char kCtrlZ = 26;

// Layout of the three data record types: count minus overhead gives the data bytes.
struct RecordForm {
  int overhead;
  std::size_t addressDigits;
};

const RecordForm* FormOf(std::string_view line) {
  static constexpr RecordForm kS1{3, 4}, kS2{4, 6}, kS3{5, 8};
  if (line.size() < 2 || line[0] != 'S') return nullptr;
  switch (line[1]) {
    case '1':
      return &kS1;
    case '2':
      return &kS2;
    case '3':
      return &kS3;
    default:
      return nullptr;
  }
}

// Applies one line; false when loading has to stop. `loaded` counts the records written.
bool ApplyLine(const TextLine& line, ByteStream& stream, MessageSink& sink,
               const MotLoadOptions& options, std::size_t& loaded) {
  const std::string_view text = line.Text();
  const RecordForm* form = FormOf(text);
  if (form == nullptr) return true;  // not a data record: blank, comment, S0, S5, S7...

  const std::string_view countText = CutText(text, 3, 2);
  const std::string_view addressText = CutText(text, 5, form->addressDigits);
  const std::string_view dataText = CutText(text, 5 + form->addressDigits);

  const int count = static_cast<int>(HexValue(countText).value_or(0));
  const int n = count - form->overhead;
  if (n <= 0) {
    sink.ShowMessage(LengthMessage(count, dataText, line));
    return false;
  }

  const std::optional<uint32_t> value = HexValue(addressText);
  // Eight digits of 0x80000000 and above read as negative.
  const int64_t address = value ? static_cast<int32_t>(*value) : -1;
  if (address < 0 || address >= static_cast<int64_t>(kFlashSize)) {
    if (value) {
      const RecordFate fate = options.skipOutside ? RecordFate::Skipped : RecordFate::Refused;
      sink.RecordRead({*value, static_cast<std::size_t>(n), fate});
      if (options.skipOutside) return true;
    }
    sink.ShowMessage(AddressMessage(addressText, dataText, line));
    return false;
  }

  sink.RecordRead({*value, static_cast<std::size_t>(n), RecordFate::Loaded});
  ++loaded;
  return WriteRecordData(stream, static_cast<std::size_t>(address), dataText, n, line, sink);
}

}  // namespace

bool ReadMotLine(TextFile& file, TextLine& line) {
  line.Clear();
  if (file.Eof()) return false;
  for (;;) {
    const std::string_view block = file.Peek();
    if (block.empty()) return true;  // the last line needs no line feed
    std::size_t start = 0;
    for (std::size_t i = 0; i < block.size(); ++i) {
      const char c = block[i];
      if (c > kCtrlZ || (c != '\n' && c != '\r' && c != kCtrlZ)) continue;
      line.Append(block.data() + start, i - start);
      start = i + 1;
      if (c == '\n') {
        file.Consume(i + 1);
        return true;
      }
      if (c == kCtrlZ) {
        file.Consume(i);
        file.EndHere();
        return true;
      }
    }
    line.Append(block.data() + start, block.size() - start);
    file.Consume(block.size());
  }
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
  std::size_t loaded = 0;
  while (ReadMotLine(file, line)) {
    if (!ApplyLine(line, stream, sink, options, loaded)) return;
  }
  if (file.Failed()) {
    // Half a file must not look like a loaded one.
    stream.Clear();
    sink.ShowMessage("Not Found Firmware File [" + name + "]");
  } else if (loaded == 0) {
    // An Intel HEX file, a binary or a UTF-16 text would pass for blank flash: a write
    // would erase the chip and send nothing.
    stream.Clear();
    sink.ShowMessage("No S-record data in the Firmware File [" + name + "]");
  }
}

}  // namespace tolvane
