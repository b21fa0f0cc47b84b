#pragma once

// After a write: whether the USB adapter, not the line, set the pace of the block
// walk. An adapter with its latency timer at the usual 16 ms holds each block's
// one-byte answer until the timer's next tick.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::cli {

// Blocks answered more than this much later than their packet's wire time (median)
// are worth a note: the boot program's own flash programming is far shorter.
inline constexpr double kAdapterSlackMs = 5.0;
// Fewer answered blocks say nothing of the adapter.
inline constexpr std::size_t kAdapterNoteMinBlocks = 8;

enum class NoteSystem { Linux, Windows };

struct AdapterNote {
  double medianMs = 0;     // a block's round trip
  double wireMs = 0;       // its packet's own time on the wire
  double lostSeconds = 0;  // the round trips beyond the wire time, all blocks together
  std::string text;        // one line
};

// The wire time of a 133-byte block packet at `bitRate`, 8N1.
double PacketWireMs(int bitRate);

// The USB serial device's own name ("ttyUSB0") of a Linux port given as /dev/ttyUSB0 or
// a link to it (/dev/serial/by-id/...); empty for any other device (a pseudo-terminal,
// a built-in port, an ACM modem), which has no latency timer to lower.
std::string UsbSerialTty(const std::string& device);

// The note, when the median of `roundTripsMs` (each block from its packet handed to
// the port to its answer) exceeds `wireMs` by more than kAdapterSlackMs. `usbTty` is
// UsbSerialTty of the port on Linux: only a USB serial device is said to hold the
// answers back, and its own timer is named; on any other port the time is the chip's.
// Windows cannot tell a USB port from another here: the setting is named for the case
// that it is one.
std::optional<AdapterNote> AdapterLatencyNote(std::vector<double> roundTripsMs, double wireMs,
                                              NoteSystem system, const std::string& usbTty);

}  // namespace tolvane::cli
