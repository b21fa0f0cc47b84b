/*
 * Loads the boot and firmware files for a command-line write and turns each outcome into the lines
 * the command prints. LoadImages runs LoadBoot, then LoadFirmware. Each first refuses a name that
 * is not a regular file, then loads through a LoadSink whose callbacks gather per-record facts
 * (BootRecords, the S7 entry, the last refused record) and print a note for each record left out.
 * A failed load is printed from its LoadResult through RefusalText, followed by notes built from
 * what the callbacks gathered. Images are filled in the caller's Images, and ImageProblems holds a
 * LoadResult only for a file that failed.
 */
#include "app/cli/load_check.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string_view>
#include <system_error>

#include "image/boot_image.h"
#include "image/mot_image.h"
#include "image/text_file.h"
#include "sequence/write_sequence.h"

namespace tolvane::cli {

namespace {

// The flash's size is also its first address past the end; the notes below subtract it to count
// the bytes that lie beyond the flash.
uint32_t FlashEnd() {
  return static_cast<uint32_t>(kFlashSize);
}

// Eight upper-case, zero-padded hex digits; the 16-byte buffer holds any uint32_t plus the
// terminator, e.g. 0x1F gives "0000001F".
std::string Hex8(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

std::string Address(uint32_t value) {
  return "0x" + Hex8(value);
}

// Singular only for exactly one, so a count of 0 reads "0 bytes".
std::string Bytes(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// What the checks here need to know of each record; the refusal itself is printed from
// the load's result, with its file and line.
class LoadSink final : public MessageSink {
 public:
  // The entry callback is optional: boot loads pass one to catch the S7 entry, while firmware
  // loads leave it null and EntryRead then does nothing.
  LoadSink(std::function<void(const RecordPlace&)> record,
           std::function<void(uint32_t)> entry = nullptr)
      : record_(std::move(record)), entry_(std::move(entry)) {}

  void ShowMessage(const std::string& /*text*/) override {}
  // Every record the loader reports reaches the callback, whatever its fate; choosing by fate is
  // the callback's job.
  void RecordRead(const RecordPlace& record) override { record_(record); }
  void EntryRead(uint32_t address) override {
    if (entry_) entry_(address);
  }

 private:
  std::function<void(const RecordPlace&)> record_;
  std::function<void(uint32_t)> entry_;
};

}  // namespace

// Any fate other than Loaded counts as skipped, Clipped and Refused included. Only skipped records
// widen the reported span, since NothingInWindowNote shows where the program lies instead of the
// window.
void BootRecords::Add(const RecordPlace& record, const Cpu& cpu) {
  if (record.fate == RecordFate::Loaded) {
    ++loaded;
    lowestLoaded = std::min(lowestLoaded, record.address);
    return;
  }
  ++skipped;
  lowestSkipped = std::min(lowestSkipped, record.address);
  // The last byte the record reaches is computed in 64 bits, so a record ending at the top of the
  // address space cannot wrap, and a zero-length record counts as one byte. E.g. address 0x1000
  // with length 0x10 gives 0x100F, and with length 0 it gives 0x1000.
  const uint64_t last = uint64_t{record.address} + std::max<std::size_t>(record.length, 1) - 1;
  // Clamped back into 32 bits: a record at 0xFFFFFFF0 of 0x20 bytes reaches 0x10000000F and is
  // stored as 0xFFFFFFFF.
  highestSkipped =
      std::max(highestSkipped, static_cast<uint32_t>(std::min<uint64_t>(last, 0xFFFFFFFFu)));
  // Only the record's first address is tested against the other CPU's window, so a record starting
  // just below that window is not counted.
  const RamRange& other = cpu.Other().window;
  if (record.address >= other.low && record.address <= other.high) ++inOtherWindow;
}

std::string WindowText(const Cpu& cpu) {
  const RamRange& window = cpu.window;
  return Hex8(window.low) + "-" + Hex8(window.high) + " for " + cpu.option;
}

namespace {

// Where a boot program that starts at `start` belongs, or how to make it fit.
std::string StartAdvice(uint32_t start, const Cpu& cpu) {
  const Cpu& other = cpu.Other();
  // When the start matches the other CPU's window start, the advice names that CPU's option rather
  // than asking for a relink.
  if (start == other.window.low) {
    return "The program starts at " + Hex8(start) + ", the start of " + WindowText(other) +
           ": --cpu " + other.option + "?";
  }
  // Only a program linked at the window's start runs: the chip jumps there.
  return "The program starts at " + Hex8(start) + "; a boot program for " + cpu.option +
         " must be linked to start at " + Hex8(cpu.window.low) + ", where the chip starts it.";
}

}  // namespace

std::string NothingInWindowNote(const BootRecords& records, const Cpu& cpu) {
  // Called after a NothingInWindow result, so nothing was loaded; with nothing skipped either, the
  // loader reported no record at all.
  if (records.skipped == 0) {
    return "The boot file holds no S3 record; the boot program must be S3 records in " +
           WindowText(cpu) + ".";
  }
  // lowestSkipped serves as the program's start for the advice, e.g. records at 00001000-00001FFF
  // give "starts at 00001000".
  return "No S3 record of the boot file lies in " + WindowText(cpu) + "; its S3 records lie at " +
         Hex8(records.lowestSkipped) + "-" + Hex8(records.highestSkipped) + ". " +
         StartAdvice(records.lowestSkipped, cpu);
}

std::string PartlyOutsideNote(const BootRecords& records, const Cpu& cpu) {
  // Lowest() takes the lower of the loaded and skipped starts, because here some records landed in
  // the window and some did not.
  return "The boot file lies partly outside " + WindowText(cpu) + ". " +
         StartAdvice(records.Lowest(), cpu) +
         " --skip-outside leaves out the records outside the window.";
}

std::optional<std::string> EntryNote(uint32_t entry, const Cpu& cpu) {
  const RamRange& window = cpu.window;
  // An entry of 0 is what tools write when they were given none.
  if (entry == 0 || entry == window.low) return std::nullopt;
  return "Warning: the boot file's S7 record gives the entry point " + Hex8(entry) +
         ", but the chip starts the boot program at " + Hex8(window.low) + ", the start of " +
         WindowText(cpu) + ".";
}

std::optional<std::string> NotAFileMessage(const char* notFound, const std::string& name) {
  std::error_code error;
  // The error_code overload reports failure through `error` instead of throwing; a missing path
  // comes back as not_found, and other failures as a type the default branch handles.
  const std::filesystem::file_status status = std::filesystem::status(PathFromUtf8(name), error);
  std::string what;
  switch (status.type()) {
    case std::filesystem::file_type::regular:
      return std::nullopt;
    case std::filesystem::file_type::not_found:
      // A missing file gets no extra words, so the result is just "<notFound>: <name>".
      break;
    case std::filesystem::file_type::directory:
      what = " is a folder";
      break;
    case std::filesystem::file_type::fifo:
      // Read once only, and a FIFO nobody writes would hold the program for ever.
      what = " is a pipe, not a file: save it to a file first";
      break;
    case std::filesystem::file_type::character:
    case std::filesystem::file_type::block:
      what = " is a device";
      break;
    default:
      // Sockets, unknown types and failed lookups land here; an error other than "no such file" is
      // shown by its system message.
      what = error && error != std::errc::no_such_file_or_directory ? ": " + error.message()
                                                                    : " is not a regular file";
      break;
  }
  // An empty name would leave nothing after the colon, so it is spelled out.
  return std::string(notFound) + ": " + (name.empty() ? "(no name)" : name) + what;
}

std::optional<std::string> OtherFormatNote(const std::string& name) {
  // Only the first 4096 bytes are examined.
  std::ifstream in(PathFromUtf8(name), std::ios::binary);
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // Shrinking to what was actually read keeps the '\0' padding of a short file from being counted
  // as control bytes below.
  head.resize(static_cast<std::size_t>(in.gcount()));
  if (head.empty()) return "The file is empty.";
  const auto starts = [&](std::string_view prefix) { return head.starts_with(prefix); };
  // The ELF magic number at the start of the file.
  if (starts("\x7F"
             "ELF")) {
    return "The file is an ELF object file: read it with --firmware-format elf or auto.";
  }
  // Intel HEX records begin with a colon; leading whitespace is skipped, so a blank first line
  // still matches.
  const std::size_t first = head.find_first_not_of(" \t\r\n");
  if (first != std::string::npos && head[first] == ':') {
    return "The file looks like Intel HEX: read it with --firmware-format ihex or auto.";
  }
  // Any control byte other than CR, LF or tab marks the file as binary; text in a format not
  // checked here gets no note.
  const std::size_t control =
      static_cast<std::size_t>(std::count_if(head.begin(), head.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 && c != '\r' && c != '\n' && c != '\t';
      }));
  if (control > 0) {
    return "The file looks like raw binary: read it with --firmware-format bin (--firmware-base "
           "for its flash address), or take the ELF file the linker wrote.";
  }
  return std::nullopt;
}

std::string OutsideFlashNote(const RecordPlace& record) {
  // A record that starts inside the flash only overruns it; one starting at or past the end lies
  // wholly outside.
  if (record.address < FlashEnd()) {
    return "The record at " + Address(record.address) + " (" + Bytes(record.length) +
           ") runs past the flash's end (0x3FFFF): its last " +
           Bytes(record.address + record.length - FlashEnd()) +
           " would be lost. --skip-outside writes the part inside the flash.";
  }
  return "The record at " + Address(record.address) + " (" + Bytes(record.length) +
         ") lies outside the flash (0x00000-0x3FFFF): usually a RAM section such as .stack "
         "that the linker script emits without NOLOAD. --skip-outside leaves such records out.";
}

std::string SkippedNote(const RecordPlace& record) {
  if (record.fate == RecordFate::Clipped) {
    // E.g. 0x20 bytes starting 0x8 before the flash's end give 0x18 bytes past it.
    const std::size_t past = record.address + record.length - FlashEnd();
    return "Cut the record at " + Address(record.address) + " (" + Bytes(record.length) +
           ") at the flash's end: its last " + Bytes(past) +
           " lie outside the flash (0x00000-0x3FFFF).";
  }
  return "Skipped the record at " + Address(record.address) + " (" + Bytes(record.length) +
         "): outside the flash (0x00000-0x3FFFF).";
}

std::string SkippedBootNote(const RecordPlace& record, const Cpu& cpu) {
  return "Skipped the record at " + Address(record.address) + " (" + Bytes(record.length) +
         "): outside " + WindowText(cpu) + ".";
}

namespace {

// A refusal as the command line prints it: where in the file, then the text.
void Refused(const LoadResult& result, LoadOutput& output) {
  output.Message(RefusalText(result));
  // A missing end record gets, as a follow-up line, the option that accepts such files.
  if (result.kind == LoadKind::NoEndRecord) output.Note(NoEndRecordNote());
}

std::optional<LoadResult> NotAFile(const char* notFound, const std::string& name,
                                   LoadOutput& output) {
  auto missing = NotAFileMessage(notFound, name);
  if (!missing) return std::nullopt;
  output.Message(*missing);
  return LoadResult{LoadKind::NotFound, Where{name, 0, std::nullopt}, *missing};
}

std::optional<LoadResult> LoadBoot(const std::string& name, const ImageFiles& files, Images& images,
                                   LoadOutput& output) {
  const Cpu& cpu = files.cpu;
  // A bad name stops the boot load before the loader runs, and FrameBootImage is not reached.
  if (auto missing = NotAFile(texts::kNotFoundBoot, name, output)) return missing;
  BootRecords records;
  std::optional<uint32_t> entry;
  // Both callbacks write into these locals by reference, during LoadBootFile below.
  LoadSink sink(
      [&](const RecordPlace& r) {
        records.Add(r, cpu);
        // Skipped boot records are only reported when --skip-outside is on; otherwise they still
        // feed BootRecords for the notes after a refusal.
        if (r.fate == RecordFate::Skipped && files.skipOutside) {
          output.Note(SkippedBootNote(r, cpu));
        }
      },
      [&](uint32_t address) { entry = address; });
  const LoadResult result = LoadBootFile(
      name, images.boot, cpu.index, sink,
      {.skipOutside = files.skipOutside, .elf = true, .allowNoEndRecord = files.allowNoEndRecord});
  // FrameBootImage runs for every outcome of the load, refused ones included.
  FrameBootImage(images.boot, images.echo);
  switch (result.kind) {
    case LoadKind::Ok:
      // The entry warning is given only after a load that succeeded.
      if (entry) {
        if (const auto note = EntryNote(*entry, cpu)) output.Note(*note);
      }
      return std::nullopt;
    case LoadKind::NothingInWindow:
      // Start would refuse it with this text.
      output.Message(RefusalText(result));
      output.Note(NothingInWindowNote(records, cpu));
      return result;
    case LoadKind::OutsideWindow:
      Refused(result, output);
      output.Note(PartlyOutsideNote(records, cpu));
      return result;
    default:
      Refused(result, output);
      return result;
  }
}

std::optional<LoadResult> LoadFirmware(const std::string& name, const ImageFiles& files,
                                       Images& images, LoadOutput& output) {
  if (auto missing = NotAFile(texts::kNotFoundFirmware, name, output)) return missing;
  // Only the last refused record is kept, and the note after the refusal describes that one.
  std::optional<RecordPlace> refused;
  LoadSink sink([&](const RecordPlace& r) {
    if (r.fate == RecordFate::Skipped || r.fate == RecordFate::Clipped) output.Note(SkippedNote(r));
    if (r.fate == RecordFate::Refused) refused = r;
  });
  // The last argument receives the format as read.
  const LoadResult result = LoadFirmwareFile(name, images.mot, kFlashSize, sink,
                                             {.format = files.firmwareFormat,
                                              .base = files.firmwareBase,
                                              .skipOutside = files.skipOutside,
                                              .allowNoEndRecord = files.allowNoEndRecord},
                                             &images.firmwareFormat);
  if (result.Ok()) return std::nullopt;
  Refused(result, output);
  if (refused) output.Note(OutsideFlashNote(*refused));
  // Only a file that yielded no data at all is checked for another format.
  if (result.kind == LoadKind::NoData) {
    if (const auto note = OtherFormatNote(name)) output.Note(*note);
  }
  return result;
}

}  // namespace

std::string RefusalText(const LoadResult& result) {
  // A refusal of the whole file names it in its text already (or is Start's own text).
  if (result.where.line == 0 && !result.where.offset) return result.text;
  return result.FileLineText();
}

std::string NoEndRecordNote() {
  return "--allow-no-end-record loads a file written without one (srec_cat -data-only); "
         "check first that it is whole.";
}

// The boot file is loaded before the firmware, so its lines print first; a failed boot load does
// not stop the firmware load.
ImageProblems LoadImages(const ImageFiles& files, Images& images, LoadOutput& output) {
  ImageProblems problems;
  if (files.boot) {
    problems.boot = LoadBoot(*files.boot, files, images, output);
  }
  if (files.firmware) {
    problems.firmware = LoadFirmware(*files.firmware, files, images, output);
  }
  return problems;
}

}  // namespace tolvane::cli
