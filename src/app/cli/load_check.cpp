#include "app/cli/load_check.h"

#include <algorithm>
#include <cstdio>

#include "image/boot_image.h"
#include "image/mot_image.h"

namespace tolvane::cli {

namespace {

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

// Hears the loader only while one button's load runs.
class Listening {
 public:
  Listening(TForm1& form, std::function<void(const RecordPlace&)> listener) : form_(form) {
    form_.OnRecordRead = std::move(listener);
  }
  ~Listening() { form_.OnRecordRead = nullptr; }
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

std::string NothingInWindowNote(const BootRecords& records, int cpuIndex) {
  if (records.skipped == 0) {
    return "The boot file holds no S3 record; the boot program must be S3 records in " +
           WindowText(cpuIndex) + ".";
  }
  const int other = 1 - cpuIndex;
  std::string text = "No S3 record of the boot file lies in " + WindowText(cpuIndex) + "; ";
  if (records.inOtherWindow > 0) {
    return text + "they lie in " + WindowText(other) + ": --cpu " + CpuOption(other) +
           " would take them.";
  }
  return text + "its S3 records lie at " + Hex8(records.lowestSkipped) + "-" +
         Hex8(records.highestSkipped) + ".";
}

std::optional<std::string> GapNote(const BootRecords& records, int cpuIndex) {
  const BootWindowRange& window = BootWindow[cpuIndex];
  if (records.loaded == 0 || records.lowestLoaded == window.low) return std::nullopt;
  const int other = 1 - cpuIndex;
  std::string text = "Warning: the boot image begins at offset " +
                     Offset(records.lowestLoaded - window.low) + " of " + WindowText(cpuIndex) +
                     " (address " + Hex8(records.lowestLoaded) +
                     "); the gap before it is sent as 0x00. ";
  if (records.inOtherWindow > 0 || records.lowestLoaded == BootWindow[other].low) {
    return text + "The usual sign of a program linked for " + CpuOption(other) + ": --cpu " +
           CpuOption(other) + "?";
  }
  return text + "The usual sign of a program linked for the other CPU.";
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
  return "The record at " + Address(record.address) + " (" + Bytes(record.length) +
         ") lies outside the flash (0x00000-0x3FFFF): usually a RAM section such as .stack "
         "that the linker script emits without NOLOAD. --skip-outside leaves such records out.";
}

std::string SkippedNote(const RecordPlace& record) {
  return "Skipped the record at " + Address(record.address) + " (" + Bytes(record.length) +
         "): outside the flash (0x00000-0x3FFFF).";
}

std::optional<std::string> LoadBoot(TForm1& form, int cpuIndex, LoadOutput& output) {
  BootRecords records;
  const int before = output.MessageCount();
  {
    Listening listening(form, [&](const RecordPlace& r) { records.Add(r, cpuIndex); });
    form.ButtonBootClick();
  }
  if (output.MessageCount() != before) return output.LastMessage();
  if (form.BootStream().Empty()) {
    // Start would refuse it with this text.
    output.Message(texts::kNotFoundBoot);
    output.Note(NothingInWindowNote(records, cpuIndex));
    return texts::kNotFoundBoot;
  }
  if (const auto gap = GapNote(records, cpuIndex)) output.Note(*gap);
  // Framed: the two length bytes come first.
  if (auto problem = OversizeProblem(form.BootStream().Size() - 2, cpuIndex)) {
    output.Note(*problem);
    return problem;
  }
  return std::nullopt;
}

std::optional<std::string> LoadFirmware(TForm1& form, bool skipOutside, LoadOutput& output) {
  std::optional<RecordPlace> refused;
  const int before = output.MessageCount();
  form.SetSkipOutside(skipOutside);
  {
    Listening listening(form, [&](const RecordPlace& r) {
      if (r.fate == RecordFate::Skipped) output.Note(SkippedNote(r));
      if (r.fate == RecordFate::Refused) refused = r;
    });
    form.ButtonMotClick();
  }
  if (output.MessageCount() == before) return std::nullopt;
  const std::string message = output.LastMessage();
  if (refused) output.Note(OutsideFlashNote(*refused));
  return message;
}

}  // namespace tolvane::cli
