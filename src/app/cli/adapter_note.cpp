#include "app/cli/adapter_note.h"

#include <algorithm>
#include <cstdio>

namespace tolvane::cli {
namespace {

constexpr int kPacketBytes = 133;
constexpr int kBitsPerChar = 10;  // start, 8 data, stop

std::string Format(const char* format, double value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// "ttyUSB0" of "/dev/ttyUSB0"; a name that is no tty's gives the pattern.
std::string TtyName(const std::string& device) {
  const std::size_t slash = device.rfind('/');
  const std::string name = slash == std::string::npos ? device : device.substr(slash + 1);
  return name.rfind("tty", 0) == 0 ? name : "ttyUSB*";
}

}  // namespace

double PacketWireMs(int bitRate) {
  return bitRate <= 0 ? 0.0 : 1000.0 * kPacketBytes * kBitsPerChar / bitRate;
}

std::optional<AdapterNote> AdapterLatencyNote(std::vector<double> roundTripsMs, double wireMs,
                                              NoteSystem system, const std::string& device) {
  if (roundTripsMs.size() < kAdapterNoteMinBlocks) return std::nullopt;
  std::sort(roundTripsMs.begin(), roundTripsMs.end());
  const std::size_t n = roundTripsMs.size();
  const double median =
      n % 2 == 1 ? roundTripsMs[n / 2] : (roundTripsMs[n / 2 - 1] + roundTripsMs[n / 2]) / 2;
  if (!(median - wireMs > kAdapterSlackMs)) return std::nullopt;
  double lostMs = 0;
  for (double ms : roundTripsMs) lostMs += std::max(0.0, ms - wireMs);

  AdapterNote note;
  note.medianMs = median;
  note.wireMs = wireMs;
  note.lostSeconds = lostMs / 1000;
  note.text = "blocks were answered " + Format("%.1f", median) +
              " ms after they were sent (median), " + Format("%.1f", median - wireMs) +
              " ms beyond their " + Format("%.1f", wireMs) + " ms on the wire, " +
              Format("%.1f", note.lostSeconds) + " s in all over " + std::to_string(n) +
              " blocks: the USB adapter holds the answers back; ";
  if (system == NoteSystem::Linux) {
    note.text +=
        "its driver refused low latency, so lower its latency timer to 1 ms in "
        "/sys/bus/usb-serial/devices/" +
        TtyName(device) + "/latency_timer";
  } else {
    note.text +=
        "set the port's Latency Timer to 1 ms in its driver's advanced settings "
        "(Device Manager, the port's Properties, Port Settings, Advanced)";
  }
  return note;
}

}  // namespace tolvane::cli
