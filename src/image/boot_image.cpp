#include "image/boot_image.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "image/format_messages.h"
#include "image/hex_text.h"

namespace tolvane {

namespace {

constexpr char kCtrlZ = 26;

// Applies one line; false when loading has to stop.
bool ApplyLine(const TextLine& line, const BootWindowRange& window, ByteStream& stream,
               MessageSink& sink) {
  const std::string_view text = line.Text();
  if (text.size() < 2 || text[0] != 'S' || text[1] != '3') return true;

  const std::string_view dataText = CutText(text, 13);
  const int count = static_cast<int>(HexValue(CutText(text, 3, 2)).value_or(0));
  const uint32_t address = HexValue(CutText(text, 5, 8)).value_or(0);
  const int n = count - 5;
  if (n <= 0) {
    sink.ShowMessage(LengthMessage(count, dataText, line));
    return false;
  }
  if (address < window.low || address > window.high) {
    sink.RecordRead({address, static_cast<std::size_t>(n), RecordFate::Skipped});
    return true;
  }
  sink.RecordRead({address, static_cast<std::size_t>(n), RecordFate::Loaded});

  // Addresses no record covers read 0x00, the stream's gap fill. A record running past the
  // top of the window still lands at its offset; the image just grows.
  return WriteRecordData(stream, address - window.low, dataText, n, line, sink);
}

}  // namespace

bool ReadBootLine(TextFile& file, TextLine& line) {
  line.Clear();
  if (file.Eof()) return false;
  for (;;) {
    const std::string_view block = file.Peek();
    if (block.empty()) return true;
    for (std::size_t i = 0; i < block.size(); ++i) {
      const char c = block[i];
      if (c == '\n') {
        line.Append(block.data(), i);
        file.Consume(i + 1);
        return true;
      }
      if (c == '\r') {
        line.Append(block.data(), i);
        file.Consume(i + 1);
        const std::string_view next = file.Peek();
        if (!next.empty() && next[0] == '\n') file.Consume(1);
        return true;
      }
      if (c == kCtrlZ) {
        line.Append(block.data(), i);
        file.Consume(i);
        file.EndHere();
        return true;
      }
    }
    line.Append(block.data(), block.size());
    file.Consume(block.size());
  }
}

void LoadBootFile(const std::string& name, ByteStream& stream, int cpuIndex, MessageSink& sink) {
  if (cpuIndex < 0 || cpuIndex > 1) throw std::out_of_range("CpuIndex");
  const BootWindowRange& window = BootWindow[cpuIndex];
  stream.Clear();
  TextFile file;
  if (!file.Open(name)) {
    sink.ShowMessage("Not Found Boot File [" + name + "]");
    return;
  }
  TextLine line;
  while (ReadBootLine(file, line)) {
    if (!ApplyLine(line, window, stream, sink)) return;
  }
  if (file.Failed()) {
    stream.Clear();
    sink.ShowMessage("Not Found Boot File [" + name + "]");
  }
}

void FrameBootImage(ByteStream& boot, ByteStream& echo) {
  if (boot.Empty()) return;
  const std::vector<uint8_t> image = boot.Bytes();
  const std::size_t s = image.size();
  // Big-endian; only the low 16 bits of the size go on the wire.
  const uint8_t length[2] = {static_cast<uint8_t>(s >> 8 & 0xFF), static_cast<uint8_t>(s & 0xFF)};
  for (ByteStream* stream : {&boot, &echo}) {
    stream->Clear();
    stream->Write(length, 2);
    stream->Write(image.data(), s);
  }
}

}  // namespace tolvane
