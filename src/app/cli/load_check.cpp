#include "app/cli/load_check.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

#include "image/boot_image.h"
#include "image/mot_image.h"
#include "image/text_file.h"

namespace tolvane::cli {

namespace {

uint32_t FlashEnd() {
  return static_cast<uint32_t>(kFlashSize);
}

const char* CpuOption(int cpuIndex) {
  return cpuIndex == 0 ? "sh7047" : "sh7144";
}

std::string Hex8(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

std::string Address(uint32_t value) {
  return "0x" + Hex8(value);
}

std::string Offset(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

std::string Bytes(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// Hears the loader only while one button's load runs (however the load ends).
class Listening {
 public:
  Listening(TForm1& form, std::function<void(const RecordPlace&)> listener) : form_(form) {
    form_.OnRecordRead = std::move(listener);
  }
  ~Listening() {
    form_.OnRecordRead = nullptr;
    form_.OnEntryRead = nullptr;
    form_.OnLoadWarning = nullptr;
  }
  Listening(const Listening&) = delete;
  Listening& operator=(const Listening&) = delete;

 private:
  TForm1& form_;
};

}  // namespace

void BootRecords::Add(const RecordPlace& record, int cpuIndex) {
  if (record.fate == RecordFate::Loaded) {
    ++loaded;
    lowestLoaded = std::min(lowestLoaded, record.address);
    return;
  }
  ++skipped;
  lowestSkipped = std::min(lowestSkipped, record.address);
  const uint64_t last = uint64_t{record.address} + std::max<std::size_t>(record.length, 1) - 1;
  highestSkipped =
      std::max(highestSkipped, static_cast<uint32_t>(std::min<uint64_t>(last, 0xFFFFFFFFu)));
  const BootWindowRange& other = BootWindow[1 - cpuIndex];
  if (record.address >= other.low && record.address <= other.high) ++inOtherWindow;
}

std::string WindowText(int cpuIndex) {
  const BootWindowRange& window = BootWindow[cpuIndex];
  return Hex8(window.low) + "-" + Hex8(window.high) + " for " + CpuOption(cpuIndex);
}

namespace {

// Where a boot program that starts at `start` belongs, or how to make it fit.
std::string StartAdvice(uint32_t start, int cpuIndex) {
  const int other = 1 - cpuIndex;
  if (start == BootWindow[other].low) {
    return "The program starts at " + Hex8(start) + ", the start of " + WindowText(other) +
           ": --cpu " + CpuOption(other) + "?";
  }
  // Only a program linked at the window's start runs: the chip jumps there.
  return "The program starts at " + Hex8(start) + "; a boot program for " + CpuOption(cpuIndex) +
         " must be linked to start at " + Hex8(BootWindow[cpuIndex].low) +
         ", where the chip starts it.";
}

}  // namespace

std::string NothingInWindowNote(const BootRecords& records, int cpuIndex) {
  if (records.skipped == 0) {
    return "The boot file holds no S3 record; the boot program must be S3 records in " +
           WindowText(cpuIndex) + ".";
  }
  return "No S3 record of the boot file lies in " + WindowText(cpuIndex) +
         "; its S3 records lie at " + Hex8(records.lowestSkipped) + "-" +
         Hex8(records.highestSkipped) + ". " + StartAdvice(records.lowestSkipped, cpuIndex);
}

std::string PartlyOutsideNote(const BootRecords& records, int cpuIndex) {
  return "The boot file lies partly outside " + WindowText(cpuIndex) + ". " +
         StartAdvice(records.Lowest(), cpuIndex) +
         " --skip-outside leaves out the records outside the window.";
}

std::optional<std::string> GapNote(const BootRecords& records, int cpuIndex) {
  const BootWindowRange& window = BootWindow[cpuIndex];
  if (records.loaded == 0 || records.lowestLoaded == window.low) return std::nullopt;
  return "Warning: the boot image begins at offset " + Offset(records.lowestLoaded - window.low) +
         " of " + WindowText(cpuIndex) + " (address " + Hex8(records.lowestLoaded) +
         "); the gap before it is sent as 0x00. " + StartAdvice(records.lowestLoaded, cpuIndex);
}

std::optional<std::string> EntryNote(uint32_t entry, int cpuIndex) {
  const BootWindowRange& window = BootWindow[cpuIndex];
  // An entry of 0 is what tools write when they were given none.
  if (entry == 0 || entry == window.low) return std::nullopt;
  return "Warning: the boot file's S7 record gives the entry point " + Hex8(entry) +
         ", but the chip starts the boot program at " + Hex8(window.low) + ", the start of " +
         WindowText(cpuIndex) + ".";
}

std::optional<std::string> NotAFileMessage(const char* notFound, const std::string& name) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(PathFromUtf8(name), error);
  std::string what;
  switch (status.type()) {
    case std::filesystem::file_type::regular:
      return std::nullopt;
    case std::filesystem::file_type::not_found:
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
      what = error && error != std::errc::no_such_file_or_directory ? ": " + error.message()
                                                                    : " is not a regular file";
      break;
  }
  return std::string(notFound) + ": " + (name.empty() ? "(no name)" : name) + what;
}

std::optional<std::string> OtherFormatNote(const std::string& name) {
  std::ifstream in(PathFromUtf8(name), std::ios::binary);
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  if (head.empty()) return "The file is empty.";
  const auto starts = [&](std::string_view prefix) { return head.starts_with(prefix); };
  if (starts("\x7F"
             "ELF")) {
    return "The file is an ELF object file: read it with --firmware-format elf or auto.";
  }
  const std::size_t nuls = static_cast<std::size_t>(std::count(head.begin(), head.end(), '\0'));
  if (starts("\xFF\xFE") || starts("\xFE\xFF") || (head.size() >= 4 && nuls * 3 >= head.size())) {
    if (head.find("S\0") != std::string::npos ||
        head.find(std::string_view("\0S", 2)) != std::string::npos) {
      return "The file is UTF-16 text: save it as ASCII or UTF-8 (PowerShell: Out-File "
             "-Encoding ascii).";
    }
  }
  const std::size_t first = head.find_first_not_of(" \t\r\n");
  if (first != std::string::npos && head[first] == ':') {
    return "The file looks like Intel HEX: read it with --firmware-format ihex or auto.";
  }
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

std::optional<std::string> OversizeProblem(std::size_t size, int cpuIndex) {
  const BootWindowRange& window = BootWindow[cpuIndex];
  const std::size_t room = std::size_t{window.high - window.low} + 1;
  if (size <= room) return std::nullopt;
  return "The boot image is " + Bytes(size) + ", larger than the " + std::to_string(room) +
         "-byte RAM window " + WindowText(cpuIndex) + ": a record runs past " + Hex8(window.high) +
         ".";
}

std::string OutsideFlashNote(const RecordPlace& record) {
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
    const std::size_t past = record.address + record.length - FlashEnd();
    return "Cut the record at " + Address(record.address) + " (" + Bytes(record.length) +
           ") at the flash's end: its last " + Bytes(past) +
           " lie outside the flash (0x00000-0x3FFFF).";
  }
  return "Skipped the record at " + Address(record.address) + " (" + Bytes(record.length) +
         "): outside the flash (0x00000-0x3FFFF).";
}

std::string SkippedBootNote(const RecordPlace& record, int cpuIndex) {
  return "Skipped the record at " + Address(record.address) + " (" + Bytes(record.length) +
         "): outside " + WindowText(cpuIndex) + ".";
}

std::optional<std::string> LoadBoot(TForm1& form, const std::string& name, int cpuIndex,
                                    bool skipOutside, LoadOutput& output) {
  if (auto missing = NotAFileMessage(texts::kNotFoundBoot, name)) {
    output.Message(*missing);
    return missing;
  }
  BootRecords records;
  std::optional<uint32_t> entry;
  const int before = output.MessageCount();
  form.SetSkipOutside(skipOutside);
  {
    Listening listening(form, [&](const RecordPlace& r) {
      records.Add(r, cpuIndex);
      if (r.fate == RecordFate::Skipped && skipOutside) output.Note(SkippedBootNote(r, cpuIndex));
    });
    form.OnEntryRead = [&](uint32_t address) { entry = address; };
    form.OnLoadWarning = [&](const std::string& text) { output.Warning(text); };
    form.ButtonBootClick();
  }
  if (output.MessageCount() != before) {
    if (records.loaded > 0 && records.skipped > 0 && form.BootStream().Empty()) {
      output.Note(PartlyOutsideNote(records, cpuIndex));
    }
    return output.LastMessage();
  }
  if (form.BootStream().Empty()) {
    // Start would refuse it with this text.
    output.Message(texts::kNotFoundBoot);
    output.Note(NothingInWindowNote(records, cpuIndex));
    return texts::kNotFoundBoot;
  }
  if (const auto gap = GapNote(records, cpuIndex)) output.Note(*gap);
  if (entry) {
    if (const auto note = EntryNote(*entry, cpuIndex)) output.Note(*note);
  }
  // Framed: the two length bytes come first.
  if (auto problem = OversizeProblem(form.BootStream().Size() - 2, cpuIndex)) {
    output.Note(*problem);
    return problem;
  }
  return std::nullopt;
}

std::optional<std::string> LoadFirmware(TForm1& form, const std::string& name, bool skipOutside,
                                        LoadOutput& output) {
  if (auto missing = NotAFileMessage(texts::kNotFoundFirmware, name)) {
    output.Message(*missing);
    return missing;
  }
  std::optional<RecordPlace> refused;
  const int before = output.MessageCount();
  form.SetSkipOutside(skipOutside);
  {
    Listening listening(form, [&](const RecordPlace& r) {
      if (r.fate == RecordFate::Skipped || r.fate == RecordFate::Clipped)
        output.Note(SkippedNote(r));
      if (r.fate == RecordFate::Refused) refused = r;
    });
    form.OnLoadWarning = [&](const std::string& text) { output.Warning(text); };
    form.ButtonMotClick();
  }
  if (output.MessageCount() == before) return std::nullopt;
  const std::string message = output.LastMessage();
  if (refused) output.Note(OutsideFlashNote(*refused));
  if (form.MotStream().Empty() && message.starts_with("No S-record data")) {
    if (const auto note = OtherFormatNote(name)) output.Note(*note);
  }
  return message;
}

}  // namespace tolvane::cli
