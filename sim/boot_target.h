#pragma once

// The chip's behaviour, free of any I/O: bytes come in with the line settings they
// were sent at and the time they arrived, answers go out through TargetLink.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sim/sim_chip.h"

namespace tolvane::sim {

namespace sh7144 {
class Machine;
}

using SimClock = std::chrono::steady_clock;
using SimTime = SimClock::time_point;

struct LineSettings {
  uint32_t hostTxBaud = 0;  // what the host sends at
  uint32_t hostRxBaud = 0;  // what the host listens at
  uint8_t dataBits = 8;
  bool parity = false;
  uint8_t stopBits = 1;
};

bool IsBootModeLine(const LineSettings& line, uint32_t baud);     // `baud` 8N2
bool IsBootProgramLine(const LineSettings& line, uint32_t baud);  // `baud` 8N1
// Time one character takes on the wire at `baud`: start bit, data, parity, stop bits.
SimClock::duration CharTime(const LineSettings& line, uint32_t baud);

// What the chip does to the wire. Called from within BootTarget's methods.
class TargetLink {
 public:
  virtual ~TargetLink() = default;
  // Bytes that go out back to back, starting no earlier than `at`.
  virtual void Send(const std::vector<uint8_t>& bytes, SimTime at) = 0;
  // Pull the cable once everything sent so far has left.
  virtual void Unplug() = 0;
  virtual void SessionEnded(SessionReport report) = 0;
};

class BootTarget {
 public:
  enum class Phase {
    AwaitLock,
    Locked,
    Erasing,
    AwaitLength,
    Download,
    Refused,
    AwaitReady,
    Blocks,
    Halted,
  };

  // Quiet on the line before a 0x00 at the boot-mode settings counts as a new session.
  static constexpr std::chrono::milliseconds kRestartGap{200};
  // With boards, a download quiet this long was given up by the host: no host pauses
  // inside one.
  static constexpr std::chrono::milliseconds kGivenUpGap{1000};

  BootTarget(const SimOptions& options, TargetLink& link);
  ~BootTarget();
  BootTarget(const BootTarget&) = delete;
  BootTarget& operator=(const BootTarget&) = delete;

  void Receive(uint8_t byte, const LineSettings& line, SimTime at);
  // When the erase or the block being programmed finishes, or when the boot program
  // running on the simulated core next needs it.
  std::optional<SimTime> Deadline() const;
  // Finishes the erase or block whose deadline has come, or runs the boot program:
  // up to the deadline, or up to `until` when later (a driver that woke late lets the
  // core catch up with the wire at once; nothing may be due to arrive before it).
  void OnDeadline(std::optional<SimTime> until = std::nullopt);
  // Ends the running session, if any, and reports it through the link.
  void EndSession(const std::string& reason);
  void MarkUnplugged() { unplugged_ = true; }

  bool SessionActive() const { return active_; }
  Phase CurrentPhase() const { return phase_; }
  const std::vector<uint8_t>& Flash() const { return flash_; }
  const std::vector<uint8_t>& BootProgram() const { return program_; }
  SimStats Stats() const;
  std::string Summary() const;

 private:
  bool OnThisBoard(const Fault& fault) const;
  // With boards: whether a board sits in the fixture at `at` (none while one is swapped
  // or after the last).
  bool BoardPresent(SimTime at);
  bool Has(FaultKind kind) const;
  bool HasAt(FaultKind kind, uint32_t address) const;
  void BeginSession(SimTime at);
  void Answer(uint8_t byte, SimTime at, bool noise);
  void Echo(uint8_t byte, SimTime at);
  void Fail(std::string error);
  void TakeLength(uint8_t byte, SimTime at);
  void TakePacket(SimTime at);
  void FinishBlock(SimTime at);
  void BeginErase(SimTime at);
  void FinishErase(SimTime at);
  void StartProgram(SimTime at);
  bool Complete() const;
  bool RestartsHere() const;
  // The boot program on the simulated SH7144.
  void StartMachine(SimTime at);
  void MachineSent(uint8_t byte, uint64_t cycle);
  void MachineRan();
  uint64_t CycleAt(SimTime at) const;
  SimTime TimeAt(uint64_t cycle) const;

  SimOptions options_;
  TargetLink& link_;
  std::vector<uint8_t> flash_;
  std::vector<uint8_t> program_;
  std::mt19937 noise_;

  bool active_ = false;
  bool unplugged_ = false;
  Phase phase_ = Phase::AwaitLock;
  SimStats stats_;
  uint32_t sessions_ = 0;
  uint32_t boardsEnded_ = 0;
  bool swapping_ = false;  // the next byte starts the swap
  SimTime swapDone_{};
  SimTime sessionStart_{};
  SimTime lastByte_{};
  SimTime eraseStart_{};
  SimTime bootStart_{};
  SimTime writeStart_{};
  std::optional<SimTime> deadline_;

  std::vector<uint8_t> lengthBytes_;
  uint32_t bootLength_ = 0;
  uint32_t echoed_ = 0;

  std::vector<uint8_t> packets_;  // received packet bytes not yet taken
  uint64_t packetBytes_ = 0;      // packet bytes received in this session
  bool programming_ = false;
  uint32_t blockAddress_ = 0;
  std::vector<uint8_t> blockData_;
  uint8_t verdict_ = 0xAA;

  std::unique_ptr<sh7144::Machine> machine_;
  SimTime machineStart_{};
  LineSettings hostLine_{};  // as the host last sent
};

const char* PhaseName(BootTarget::Phase phase);

}  // namespace tolvane::sim
