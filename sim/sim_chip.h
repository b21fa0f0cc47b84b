#pragma once

// A simulated SH7047/SH7144 in serial boot mode on a pseudo-terminal: the chip's
// own boot mode (bit-rate lock, erase, boot program download) followed by a boot
// program that takes 133-byte block packets and programs them into a 256 KiB flash.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tolvane::sim {

inline constexpr uint32_t kFlashSize = 0x40000;
inline constexpr uint32_t kBlockSize = 128;
inline constexpr size_t kPacketSize = 133;

enum class Cpu { SH7047, SH7144 };

// Bytes of RAM that take the boot program.
uint32_t RamWindow(Cpu cpu);

enum class FaultKind {
  Silent,       // answers nothing, ever
  NoLock,       // hears 0x00 but never locks (answers a mis-sampled 0x80 instead)
  EraseError,   // erase answers 0xFF
  EraseHang,    // erase never answers
  EchoCorrupt,  // arg: index of the echoed byte that comes back wrong (0 = first length byte)
  NoStart,      // the boot program never reports that it started
  NoReady,      // the boot program never answers 0xAB
  WriteError,   // arg: address whose block answers 0xFF
  BlockHang,    // arg: address whose block is never answered
  Unplug,       // arg: blocks answered before the cable is pulled
  Noise,        // random bytes between answers; arg, when not 0: the seed
  DupAck,       // arg: address whose block's answer is sent twice
  EarlyAck,     // arg: packet (0 = the first) during which a 0xAA goes out, after its address
  StuckBit,     // arg: address whose lowest bit stays 0, whatever the erase does
};

struct Fault {
  FaultKind kind = FaultKind::Silent;
  uint32_t arg = 0;
  uint32_t board = 0;  // with boards one after another: only on this one (1 = the first)
  bool operator==(const Fault&) const = default;
};

// Reads "KIND" or "KIND@N" ("write-error@0x1000", "unplug@3", "noise"), optionally
// after "B:" for board B only ("2:erase-error"). N is decimal or 0x-prefixed
// hexadecimal. False when the name is unknown, a needed number is missing, an unwanted
// one is given, or a number is out of range.
bool ParseFault(const std::string& text, Fault& out);
// The inverse of ParseFault.
std::string FaultText(const Fault& fault);

// When the boot mode erases the flash: once the boot program has been taken in and
// echoed, before the start answer (as the chip's hardware manual gives it), or between
// 0x55 and its answer.
enum class EraseAt { Download, Sync };

// The boot mode locks at 19200 bit/s, or at 9600 on a board clocked too slowly for 19200.
inline constexpr uint32_t kBootModeBaud = 19200;
inline constexpr uint32_t kSlowBootModeBaud = 9600;
// The boot program's rate unless a board's clock needs another.
inline constexpr uint32_t kBootProgramBaud = 115200;
// The standard rates a boot program may use.
inline bool IsFirmwareRate(uint32_t baud) {
  for (const uint32_t rate : {9600u, 19200u, 38400u, 57600u, 115200u, 230400u, 460800u}) {
    if (baud == rate) return true;
  }
  return false;
}

// The peripheral clock of the simulated board when running a boot program: a multiple
// of 3.6864 MHz, so that 115200 bit/s derives from the boot mode's 19200.
inline constexpr uint32_t kDefaultPeripheralHz = 29491200;

struct SimOptions {
  Cpu cpu = Cpu::SH7144;
  // Answers leave at once instead of at the wire's pace; what the host sends still
  // takes its wire time to be heard, as nothing can answer it sooner.
  bool fast = false;
  EraseAt eraseAt = EraseAt::Download;
  uint32_t bootBaud = kBootModeBaud;        // the only rate the boot mode locks at
  uint32_t programBaud = kBootProgramBaud;  // the rate the boot program listens at
  // Runs the downloaded boot program on a simulated SH7144 (core, SCI1, CMT0, flash
  // controller) instead of playing a boot program in C++.
  bool runBootProgram = false;
  uint32_t peripheralHz = kDefaultPeripheralHz;
  // With runBootProgram: a line for each access to SCI1, CMT and the flash controller.
  std::function<void(const std::string&)> trace;
  uint32_t eraseMs = 1000;
  uint32_t blockMs = 3;
  std::vector<Fault> faults;
  bool once = false;  // used by the program, not by the chip
  std::string link;   // used by the program, not by the chip
  uint32_t noiseSeed = 1;
  std::vector<uint8_t> initialFlash;  // empty: the flash starts erased
  // 0: one chip for good. N: N boards one after another, as on a production line: each
  // session is a board, taken out when its session ends and followed, `swapMs` after
  // the next byte, by a fresh one in boot mode; after the last the fixture stays empty.
  uint32_t boards = 0;
  uint32_t swapMs = 1000;
  // With boards: boards already taken out before this chip, for a device plugged in
  // again that goes on with the fixture's count.
  uint32_t boardsDone = 0;
};

struct SimStats {
  uint32_t session = 0;  // 1 for the first session, 0 before any
  uint32_t board = 0;    // with boards: 1 for the first board
  uint32_t blocksWritten = 0;
  uint32_t bytesWritten = 0;
  uint32_t errors = 0;   // error answers and refused boot programs
  uint32_t garbled = 0;  // bytes sent at line settings the chip was not listening at
  uint32_t packets = 0;  // block packets answered, good or bad
  uint32_t bootLength = 0;
  double lockMs = 0;   // first byte of the session to the lock answer
  double eraseMs = 0;  // start of the erase to its answer
  double bootMs = 0;   // first length byte to the last one echoed
  double writeMs = 0;  // ready answer to the last block answer
  // With the boot program on the simulated core: instructions it ran, and chip time.
  uint64_t instructions = 0;
  double coreMs = 0;
  bool locked = false;
  bool erased = false;
  bool started = false;
  bool ready = false;
  // A firmware write reached its end without error: the boot program answered 0xAB,
  // every packet was answered 0xAA, and nothing is half received or being programmed.
  bool complete = false;
  bool ended = false;
  std::string phase;      // where the session is, or where it ended
  std::string lastError;  // empty when none
  std::string endReason;  // "host closed the port", "host started over", "unplugged", "stopped"
};

struct SessionReport {
  SimStats stats;
  std::string summary;
  std::vector<uint8_t> flash;  // as the session left it
};

// Sessions: a session begins with the first byte the host sends and ends when the
// host closes the port, when it starts over (a 0x00 at the boot-mode settings after at
// least 200 ms of quiet, once past the lock and not while the boot program's length
// or bytes are due), when the cable is pulled
// (the unplug fault) or when the chip is stopped. The chip cannot know which block
// is the last, so a write is complete when the session ends idle after good answers.
class SimChip {
 public:
  explicit SimChip(SimOptions options);
  ~SimChip();  // stops
  SimChip(const SimChip&) = delete;
  SimChip& operator=(const SimChip&) = delete;

  // Opens the pseudo-terminal pair and starts the chip's thread. Throws
  // std::system_error when the pair cannot be opened.
  void Start();
  // The host's side, e.g. /dev/pts/7; empty before Start.
  const std::string& DevicePath() const;
  // Snapshot of the 262144 bytes of flash.
  std::vector<uint8_t> Flash() const;
  // The boot program received in the current or last session.
  std::vector<uint8_t> BootProgram() const;
  // The current session, or the last one when none is running.
  SimStats Stats() const;
  std::string Summary() const;
  // True once a session has ended that no earlier call returned; several ends in
  // between count as one, and `report` gets the latest.
  bool WaitSessionEnd(uint32_t timeoutMs, SessionReport* report = nullptr);
  // The unplug fault has closed the pair: the device path is gone for good.
  bool Unplugged() const;
  // Ends a running session ("stopped"), stops the thread and closes the pair.
  void Stop();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolvane::sim
