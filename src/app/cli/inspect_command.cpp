// `inspect`: the files loaded as the window loads them, and what a write would send.

#include <cstdio>
#include <vector>

#include "app/cli/cli.h"
#include "app/cli/inspect.h"
#include "app/cli/json.h"
#include "app/cli/load_check.h"
#include "app/cli/terminal_text.h"
#include "image/mot_image.h"
#include "platform/interrupt.h"
#include "sequence/write_sequence.h"

namespace tolvane::cli {

namespace {

// Message boxes and the command line's own lines go to stderr (control characters
// written out); nothing else is shown.
class MessagePrinter final : public LoadOutput {
 public:
  explicit MessagePrinter(std::ostream& err) : err_(err) {}

  // Each message box is counted and kept as the last one, then printed like any note.
  void Message(const std::string& text) override {
    ++count_;
    last_ = text;
    Note(text);
  }
  int MessageCount() const override { return count_; }
  const std::string& LastMessage() const override { return last_; }
  void Note(const std::string& text) override {
    // TerminalSafe is applied because the text can come from the loaded files; the flush puts each
    // line out at once.
    err_ << TerminalSafe(text) << '\n';
    err_.flush();
  }

 private:
  std::ostream& err_;
  int count_ = 0;
  std::string last_;
};

// Eight lowercase hex digits, zero-padded: 0x1234 gives "00001234". The 16-byte buffer holds them
// and the terminator.
std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

// Each range becomes a two-element [first, last] array in block order, and the CRC is written as
// the same hex text that the human output shows.
Json FirmwareJson(const FirmwareFacts& f, FirmwareFormat format) {
  Json ranges = Json::array();
  for (const auto& [first, last] : f.ranges) ranges.push_back(Json::array({first, last}));
  return {{"format", FirmwareFormatName(format)},
          {"size", f.size},
          {"blocks", f.blocks},
          {"ranges", ranges},
          {"crc32", Hex32(f.crc32)}};
}

Json BootJson(const BootFacts& b) {
  return {{"cpu", b.cpu.option}, {"size", b.size}, {"framed", b.framed}, {"crc32", Hex32(b.crc32)}};
}

void PrintFirmware(std::ostream& out, const std::string& name, const FirmwareFacts& f,
                   FirmwareFormat format) {
  // The number of blocks below the flash end, which is the "of" figure in the blocks line.
  constexpr int kAllBlocks = static_cast<int>(WriteSequence::kFlashEnd / WriteSequence::kBlockSize);
  char line[128];
  out << "firmware  " << name << '\n';
  out << "  format  " << FirmwareFormatName(format) << '\n';
  std::snprintf(line, sizeof line, "  size    %zu bytes\n", f.size);
  out << line;
  std::snprintf(line, sizeof line, "  blocks  %d of %d to write (%d bytes)\n", f.blocks, kAllBlocks,
                f.blocks * WriteSequence::kBlockSize);
  out << line;
  if (f.ranges.empty()) out << "  ranges  none: every block is blank\n";
  for (std::size_t i = 0; i < f.ranges.size(); ++i) {
    const auto [first, last] = f.ranges[i];
    // Only the first line carries the "ranges" label, and later ones are indented to line up. The
    // count is (last - first) / block size + 1: with 0x80-byte blocks, 0x00000-0x00080 gives 2.
    std::snprintf(line, sizeof line, "%s0x%05X-0x%05X  %u blocks\n",
                  i == 0 ? "  ranges  " : "          ", first, last,
                  (last - first) / WriteSequence::kBlockSize + 1);
    out << line;
  }
  out << "  crc32   " << Hex32(f.crc32) << "  (addresses 0x00000-0x3FFFF)\n";
}

void PrintBoot(std::ostream& out, const std::string& name, const BootFacts& b) {
  out << "boot      " << name << '\n';
  out << "  cpu     " << b.cpu.name << '\n';
  out << "  size    " << b.size << " bytes\n";
  out << "  framed  " << b.framed << " bytes\n";
  out << "  crc32   " << Hex32(b.crc32) << "  (framed image)\n";
}

// What ended an inspect without a description: the JSON object says it too.
int Failed(const InspectArgs& args, Io& io, const std::string& error, int status) {
  // Only the JSON object is written here; any human-readable line is written by the caller.
  if (args.json) {
    io.out << JsonLine({{"error", error}}) << '\n';
    io.out.flush();
  }
  return status;
}

// A file refused: the JSON object adds what kind of refusal and where.
int Refused(const InspectArgs& args, Io& io, const LoadResult& result) {
  if (args.json) {
    Json where = {{"file", result.where.file}};
    // An offset is given in preference to a line, and a line of 0 is left out, so `where` may hold
    // the file alone.
    if (result.where.offset) {
      where["offset"] = *result.where.offset;
    } else if (result.where.line > 0) {
      where["line"] = result.where.line;
    }
    io.out << JsonLine({{"error", RefusalText(result)},
                        {"kind", LoadKindName(result.kind)},
                        {"where", where}})
           << '\n';
    io.out.flush();
  }
  return kExitUsage;
}

// Loads whichever files were named. A boot refusal is reported before a firmware one, and only the
// first of them is reported. An empty argument set prints nothing, or "{}" with JSON, and exits
// with kExitOk.
int Inspect(const InspectArgs& args, Io& io) {
  MessagePrinter printer(io.err);
  Images images;
  const ImageProblems problems =
      LoadImages({args.boot, args.firmware, args.cpu, args.skipOutside, args.firmwareFormat,
                  args.firmwareBase, args.allowNoEndRecord},
                 images, printer);
  if (problems.boot) return Refused(args, io, *problems.boot);
  if (problems.firmware) return Refused(args, io, *problems.firmware);
  // The stop check comes after loading, so a stop during a long load ends with the signal's exit
  // status and no description.
  if (platform::InterruptCount() > 0) {
    const std::string stopped = std::string("stopped by ") + platform::InterruptName();
    io.err << stopped << '\n';
    return Failed(args, io, stopped, platform::InterruptExitCode());
  }

  std::optional<FirmwareFacts> firmware;
  std::optional<BootFacts> boot;
  // Only the files that were given are described; the other member stays empty and is left out of
  // both outputs.
  if (args.firmware) firmware = DescribeFirmware(images.mot);
  if (args.boot) boot = DescribeBoot(images.boot, args.cpu);

  if (args.json) {
    Json object = Json::object();
    if (firmware) object["firmware"] = FirmwareJson(*firmware, images.firmwareFormat);
    if (boot) object["boot"] = BootJson(*boot);
    io.out << JsonLine(std::move(object)) << '\n';
  } else {
    if (firmware) PrintFirmware(io.out, *args.firmware, *firmware, images.firmwareFormat);
    if (boot) PrintBoot(io.out, *args.boot, *boot);
  }
  io.out.flush();
  return kExitOk;
}

}  // namespace

// Any std::exception from loading or describing ends with kExitRunFailed: a line on stderr, and an
// error object when JSON was asked for.
int RunInspect(const InspectArgs& args, Io& io) {
  try {
    return Inspect(args, io);
  } catch (const std::exception& e) {
    io.err << "tolvane-cli: " << TerminalSafe(e.what()) << '\n';
    return Failed(args, io, e.what(), kExitRunFailed);
  }
}

}  // namespace tolvane::cli
