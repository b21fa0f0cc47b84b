#pragma once

// Tells a line that echoes every byte sent (TX wired to RX, a loopback plug, an RS-485
// adapter with its echo on): the boot mode's lock would then be our own 0x00 coming
// back, and the run would fail on the erase with nothing to say why.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/serial.h"

namespace tolvane::cli {

class EchoWatch {
 public:
  EchoWatch();
  // Opens ports as `inner` does (none: the system's devices), watched by this.
  platform::PortMaker Maker(platform::PortMaker inner) const;
  // A run begins: what was sent and received so far no longer counts.
  void Reset();
  // What came back is what was sent, byte for byte, the erase command included:
  // the far end never answered.
  bool Echoes() const;

  // What a run sends and receives first, the boot mode's exchange.
  static constexpr std::size_t kWatchedBytes = 64;

  struct Record {
    std::mutex mutex;
    std::vector<uint8_t> sent;
    std::vector<uint8_t> received;
    void Add(std::vector<uint8_t>& to, const void* data, uint32_t size);
  };

 private:
  // Shared with the ports it made, whose workers may outlive the watch.
  std::shared_ptr<Record> record_;
};

// The line the user sees when the line echoes.
inline constexpr const char* kEchoText =
    "The line echoes: every byte sent came back, and the chip's answer was our own 0x00. "
    "Check for TX wired to RX (a loopback plug) or an adapter that echoes (RS-485 echo on)";

}  // namespace tolvane::cli
