/*
 * Builds the after-write latency note: PacketWireMs gives a block packet's time on the wire,
 * UsbSerialTty resolves a port path to a bare ttyUSB name, and AdapterLatencyNote compares the
 * median round trip with that wire time, sums the time lost beyond it and picks advice by system
 * and port.
 */
#include "app/cli/adapter_note.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace tolvane::cli {
namespace {

constexpr int kPacketBytes = 133;
// At 115200 bit/s a packet takes 1000 × 133 × 10 / 115200 ≈ 11.5 ms.
constexpr int kBitsPerChar = 10;  // start, 8 data, stop

std::string Format(const char* format, double value) {
  char text[32];
  // Output longer than 31 characters is cut off; the formats used here stay far shorter.
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

// A zero or negative rate gives 0 rather than dividing by it.
double PacketWireMs(int bitRate) {
  return bitRate <= 0 ? 0.0 : 1000.0 * kPacketBytes * kBitsPerChar / bitRate;
}

std::string UsbSerialTty(const std::string& device) {
  std::error_code ec;
  // A by-id or by-path link names the device it leads to; a name that is no file
  // (a test's port) is taken as it stands.
  std::filesystem::path path = std::filesystem::canonical(device, ec);
  // canonical fails on a path that does not exist, so the name is used as given.
  if (ec) path = device;
  const std::string name = path.filename().string();
  constexpr std::string_view kPrefix = "ttyUSB";
  // The name must be longer than the prefix, so a bare "ttyUSB" is refused; what follows must be
  // all digits.
  if (name.size() <= kPrefix.size() || name.compare(0, kPrefix.size(), kPrefix) != 0) return {};
  const bool digits = std::all_of(name.begin() + kPrefix.size(), name.end(),
                                  [](char c) { return c >= '0' && c <= '9'; });
  return digits ? name : std::string();
}

std::optional<AdapterNote> AdapterLatencyNote(std::vector<double> roundTripsMs, double wireMs,
                                              NoteSystem system, const std::string& usbTty) {
  if (roundTripsMs.size() < kAdapterNoteMinBlocks) return std::nullopt;
  // The vector is taken by value, so sorting leaves the caller's copy alone.
  std::sort(roundTripsMs.begin(), roundTripsMs.end());
  const std::size_t n = roundTripsMs.size();
  // With an even count the two middle values are averaged: {10, 12, 20, 30} gives 16.
  const double median =
      n % 2 == 1 ? roundTripsMs[n / 2] : (roundTripsMs[n / 2 - 1] + roundTripsMs[n / 2]) / 2;
  // Written as a negated comparison so that a NaN median gives no note.
  if (!(median - wireMs > kAdapterSlackMs)) return std::nullopt;
  double lostMs = 0;
  // Only time beyond the wire counts; a round trip shorter than the wire time adds nothing.
  for (double ms : roundTripsMs) lostMs += std::max(0.0, ms - wireMs);

  AdapterNote note;
  note.medianMs = median;
  note.wireMs = wireMs;
  note.lostSeconds = lostMs / 1000;
  note.text = "blocks were answered " + Format("%.1f", median) +
              " ms after they were sent (median), " + Format("%.1f", median - wireMs) +
              " ms beyond their " + Format("%.1f", wireMs) + " ms on the wire, " +
              Format("%.1f", note.lostSeconds) + " s in all over " + std::to_string(n) +
              " blocks: ";
  if (system == NoteSystem::Windows) {
    note.text +=
        "if the port is a USB adapter, it holds the answers back: set the port's Latency "
        "Timer to 1 ms in its driver's advanced settings (Device Manager, the port's "
        "Properties, Port Settings, Advanced)";
  } else if (!usbTty.empty()) {
    note.text +=
        "the USB adapter holds the answers back; its driver refused low latency, so lower "
        "its latency timer to 1 ms in /sys/bus/usb-serial/devices/" +
        usbTty + "/latency_timer";
  } else {
    // Nothing on this line holds bytes back: the time is the chip's own.
    note.text += "the chip took " + Format("%.1f", median - wireMs) + " ms a block to answer";
  }
  return note;
}

}  // namespace tolvane::cli
