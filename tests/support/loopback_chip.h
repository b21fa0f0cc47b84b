#pragma once

// The simulated chip's model on the far end of an in-process loopback port: the
// same chip as on a pseudo-terminal, with no terminal, so that it runs anywhere.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "held_line.h"
#include "loopback_serial.h"
#include "sim/boot_target.h"

namespace tolvane::test {

class LoopbackChip final : public platform::LoopbackPeer, private sim::TargetLink {
 public:
  // `options.fast` is not looked at: the port's pacing stands for the wire. On an
  // unpaced port the chip still hears each byte only once its wire time has passed.
  explicit LoopbackChip(sim::SimOptions options, platform::LoopbackOptions port = {});
  ~LoopbackChip() override;
  LoopbackChip(const LoopbackChip&) = delete;
  LoopbackChip& operator=(const LoopbackChip&) = delete;

  // Wires the chip's reset and mode pins to the port, as a fixture does: RES to RTS
  // through the adapter's inverting output (RTS raised holds RES low), FWE and MD
  // to DTR through an inverter of the fixture's own (DTR raised sets them high).
  // The chip then starts running its user firmware: silent to the boot protocol,
  // which it speaks only after a reset released while FWE and MD were high; it is
  // silent while held in reset. Before Start.
  void WireResetPins();
  // Resets released so far; in boot mode now.
  int Resets() const;
  bool InBootMode() const;
  // The chip's bytes reach the host through an adapter that holds them. Before Start.
  void SetHeldLine(HeldLine line) { heldLine_ = line; }
  // Registers `name` (empty: a name of its own) and starts the chip's thread.
  void Start(std::string name = {});
  // The name to open, e.g. "loopback:chip-3"; empty before Start.
  const std::string& DevicePath() const { return name_; }
  std::vector<uint8_t> Flash() const;
  // Bytes the host has sent so far, over every opening.
  uint64_t BytesFromHost() const;
  // The fixture's signals on the host's modem-status inputs (platform::kModem*
  // bits), kept across openings.
  void SetModemStatus(uint32_t lines);
  // How often the host has looked at them, on its current opening.
  uint64_t ModemLooks() const;
  sim::SimStats Stats() const;
  std::string Summary() const;
  // True once a session has ended that no earlier call returned.
  bool WaitSessionEnd(uint32_t timeoutMs, sim::SessionReport* report = nullptr);
  // The unplug fault has pulled the cable: the name is gone for good.
  bool Unplugged() const;
  // Ends a running session ("stopped") and takes the device away: an open port
  // hangs up and the name opens no more.
  void Stop();

 private:
  // From the port's wire thread.
  void FromHost(const uint8_t* data, size_t size, const platform::LineSettings& line) override;
  void HostClosed() override;
  void HostLines(uint32_t lines) override;
  // With mutex_ held.
  void Pins(uint32_t lines);
  // From the model, with mutex_ held.
  void Send(const std::vector<uint8_t>& bytes, sim::SimTime at) override;
  void Unplug() override { unplugRequested_ = true; }
  void SessionEnded(sim::SessionReport report) override;

  std::shared_ptr<platform::SerialPort> MakePort();
  void Run();
  void PullCable(std::unique_lock<std::mutex>& lock);

  struct RxByte {
    uint8_t value;
    sim::LineSettings line;
    sim::SimTime arrival;
  };
  struct TxByte {
    uint8_t value;
    sim::SimTime due;
  };

  const platform::LoopbackOptions portOptions_;
  HeldLine heldLine_;
  const sim::SimTime plugged_ = sim::SimClock::now();  // the adapter's timer runs from here
  std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  sim::SimOptions options_;
  sim::BootTarget target_;
  std::shared_ptr<platform::LoopbackPort> port_;  // the host's current opening
  std::deque<RxByte> rx_;
  sim::SimTime rxFree_{};  // when the wire is free for the host's next byte
  std::deque<TxByte> tx_;
  bool unplugRequested_ = false;
  uint64_t bytesFromHost_ = 0;
  uint32_t modemLines_ = 0;
  bool pinsWired_ = false;
  bool inReset_ = false;
  bool bootMode_ = false;
  int resets_ = 0;
  bool unplugged_ = false;
  bool stopping_ = false;
  uint64_t sessionsEnded_ = 0;
  uint64_t sessionsTaken_ = 0;
  sim::SessionReport lastReport_;
  std::thread thread_;
};

}  // namespace tolvane::test
