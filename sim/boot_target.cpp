/*
 * Simulates the chip's serial boot mode as a state machine that Receive drives one byte at a time
 * and OnDeadline drives for timed work. A session goes from the 0x00 bit-rate lock through the
 * erase, the echoed boot-program length and download, and the ready handshake to fixed-size block
 * packets. Erase and block programming are scheduled through deadline_ and finished in OnDeadline.
 * With runBootProgram set, the downloaded program runs on a simulated SH7144 core instead, and its
 * bytes come back through MachineSent. Faults from the options change the answers per board, and
 * each ended session is reported to the TargetLink.
 */
#include "sim/boot_target.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "sim/sh2/sh7144_machine.h"

namespace tolvane::sim {

namespace {

constexpr uint8_t kLockByte = 0x00;
constexpr uint8_t kEraseCommand = 0x55;
constexpr uint8_t kOk = 0xAA;
constexpr uint8_t kFail = 0xFF;
// With a boot program running on the core, its own ready and block answers are watched for in
// MachineSent, and kReadyQuery is not answered here.
constexpr uint8_t kReadyQuery = 0xAB;
constexpr uint8_t kReady = 0xCD;
// What 0x00 looks like when sampled at a badly measured rate.
constexpr uint8_t kMisLocked = 0x80;

// Stats keep every time span as fractional milliseconds, for example a 1.5 ms erase is 1.5.
double Ms(SimClock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

std::string Address(uint32_t address) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%06X", address);
  return buf;
}

// Noise never takes a value the host acts on in the states where noise is sent.
bool QuietNoise(uint8_t value) {
  // The rejected values are the lock echo, OK, ready and fail bytes; Answer draws again until a
  // value passes, so a burst always reaches its chosen length.
  return value != 0x00 && value != kOk && value != kReady && value != kFail;
}

}  // namespace

bool IsBootModeLine(const LineSettings& line, uint32_t baud) {
  return line.hostTxBaud == baud && line.dataBits == 8 && !line.parity && line.stopBits == 2;
}

bool IsBootProgramLine(const LineSettings& line, uint32_t baud) {
  return line.hostTxBaud == baud && line.dataBits == 8 && !line.parity && line.stopBits == 1;
}

// Counts one start bit; for example 8N2 at 9600 baud is 1+8+0+2 = 11 bits, 11e9 / 9600 = 1,145,833
// ns, about 1.15 ms.
SimClock::duration CharTime(const LineSettings& line, uint32_t baud) {
  if (baud == 0) return SimClock::duration::zero();
  const uint64_t bits = 1u + line.dataBits + (line.parity ? 1u : 0u) + line.stopBits;
  return std::chrono::duration_cast<SimClock::duration>(
      std::chrono::nanoseconds(bits * 1'000'000'000ull / baud));
}

const char* PhaseName(BootTarget::Phase phase) {
  switch (phase) {
    case BootTarget::Phase::AwaitLock:
      return "bit-rate lock";
    case BootTarget::Phase::Locked:
      return "erase request";
    case BootTarget::Phase::Erasing:
      return "erase";
    case BootTarget::Phase::AwaitLength:
      return "boot program length";
    case BootTarget::Phase::Download:
      return "boot program download";
    case BootTarget::Phase::Refused:
      return "boot program refused";
    case BootTarget::Phase::AwaitReady:
      return "boot program start";
    case BootTarget::Phase::Blocks:
      return "block writing";
    case BootTarget::Phase::Halted:
      return "halted";
  }
  return "?";
}

// A run that resumes a board count starts with boardsEnded_ set and swapping_ raised, so the first
// byte waits out a swap like any later board.
BootTarget::BootTarget(const SimOptions& options, TargetLink& link)
    : options_(options), link_(link), flash_(kFlashSize, 0xFF) {
  if (options_.boards > 0 && options_.boardsDone > 0) {
    // The count goes on; the next board is swapped in as after any board.
    boardsEnded_ = std::min(options_.boardsDone, options_.boards);
    swapping_ = true;
  }
  // An initial flash longer than the flash is cut at kFlashSize; a shorter one leaves the rest
  // erased at 0xFF.
  std::copy_n(options_.initialFlash.begin(),
              std::min<size_t>(options_.initialFlash.size(), kFlashSize), flash_.begin());
  // The last Noise fault with a nonzero argument overrides noiseSeed; Noise with no argument keeps
  // it.
  uint32_t seed = options_.noiseSeed;
  for (const Fault& f : options_.faults) {
    if (f.kind == FaultKind::Noise && f.arg != 0) seed = f.arg;
  }
  noise_.seed(seed);
}

BootTarget::~BootTarget() = default;

// With the core running, the deadline is its next scheduled cycle turned into wire time; nullopt
// means the core waits on input only.
std::optional<SimTime> BootTarget::Deadline() const {
  if (machine_) {
    const auto next = machine_->NextRun();
    if (!next) return std::nullopt;
    return TimeAt(*next);
  }
  return deadline_;
}

// Times before the core started count as cycle 0; for example 1 ms after the start at a 40 MHz
// core is 40,000 cycles, truncated down.
uint64_t BootTarget::CycleAt(SimTime at) const {
  if (at <= machineStart_) return 0;
  const double ns = std::chrono::duration<double, std::nano>(at - machineStart_).count();
  return static_cast<uint64_t>(ns * machine_->CpuHz() / 1e9);
}

// The inverse of CycleAt, rounded through double nanoseconds, so a round trip can differ by a
// fraction of a cycle.
SimTime BootTarget::TimeAt(uint64_t cycle) const {
  const double ns = static_cast<double>(cycle) * 1e9 / machine_->CpuHz();
  return machineStart_ + std::chrono::duration_cast<SimClock::duration>(
                             std::chrono::duration<double, std::nano>(ns));
}

// The boot mode has set SCI1 to the host's rate and jumps to the program.
void BootTarget::StartMachine(SimTime at) {
  sh7144::MachineOptions mo;
  mo.peripheralHz = options_.peripheralHz;
  // Rounded and clamped to 1..256, then one less; for example 24 MHz at 9600 baud is 78.125,
  // rounded to 78, so brr is 77.
  const double divisor = std::round(options_.peripheralHz / (32.0 * options_.bootBaud));
  mo.brr = static_cast<uint8_t>(std::clamp(divisor, 1.0, 256.0) - 1);
  mo.seed = options_.noiseSeed;
  mo.trace = options_.trace;
  // Every byte the program writes to the SCI reaches MachineSent with the cycle it was sent at.
  mo.send = [this](uint8_t byte, uint64_t cycle) { MachineSent(byte, cycle); };
  machineStart_ = at;
  machine_ = std::make_unique<sh7144::Machine>(std::move(mo), flash_, program_);
}

void BootTarget::MachineSent(uint8_t byte, uint64_t cycle) {
  const SimTime at = TimeAt(cycle);
  // The host hears garbage when the program's rate is not its own.
  const double rate = machine_->SciBaud();
  // The host accepts at most a 2% rate mismatch; for example 9600 against 9800 is 2.04% off, so
  // the byte is counted as garbled and dropped.
  if (hostLine_.hostRxBaud == 0 || std::fabs(hostLine_.hostRxBaud / rate - 1.0) * 100.0 > 2.0) {
    ++stats_.garbled;
    return;
  }
  // The program's ready byte and its block answers go through Answer, so noise, Silent and the
  // stats apply as to the scripted target.
  if (phase_ == Phase::AwaitReady) {
    if (byte == kReady) {
      stats_.ready = true;
      phase_ = Phase::Blocks;
      writeStart_ = at;
      Answer(byte, at, true);
      return;
    }
  } else if (phase_ == Phase::Blocks && (byte == kOk || byte == kFail)) {
    ++stats_.packets;
    stats_.writeMs = Ms(at - writeStart_);
    if (byte == kOk) {
      ++stats_.blocksWritten;
      stats_.bytesWritten += kBlockSize;
    } else {
      Fail("the boot program answered 0xFF to packet " + std::to_string(stats_.packets));
    }
    Answer(byte, at, true);
    return;
  }
  // Any other byte, including a non-ready byte while awaiting ready, goes out raw, with neither
  // noise nor Silent.
  link_.Send({byte}, at);
}

// A program that stopped (a fault, a misuse, SLEEP) is reported once and halts the chip.
void BootTarget::MachineRan() {
  // Halted guards the report, so a stopped core adds one error however often this runs afterwards.
  if (!machine_ || !machine_->Stopped() || phase_ == Phase::Halted) return;
  Fail(machine_->StopText());
  phase_ = Phase::Halted;
}

bool BootTarget::OnThisBoard(const Fault& fault) const {
  // Board 0 marks a fault for every board; boards are numbered from 1, so the current one is
  // boardsEnded_ + 1.
  return fault.board == 0 || fault.board == boardsEnded_ + 1;
}

// The first call after a session ended starts the swap timer; bytes before swapDone_ find no board
// and are dropped.
bool BootTarget::BoardPresent(SimTime at) {
  if (options_.boards == 0) return true;
  if (boardsEnded_ >= options_.boards) return false;
  if (swapping_) {
    swapping_ = false;
    swapDone_ = at + std::chrono::milliseconds(options_.swapMs);
  }
  return at >= swapDone_;
}

bool BootTarget::Has(FaultKind kind) const {
  return std::any_of(options_.faults.begin(), options_.faults.end(),
                     [&](const Fault& f) { return f.kind == kind && OnThisBoard(f); });
}

// Addresses match by block; other arguments match exactly.
bool BootTarget::HasAt(FaultKind kind, uint32_t value) const {
  // For example a write error given at an address inside a block hits the packet for that block's
  // start; EchoCorrupt, Unplug and EarlyAck count bytes or packets and match exactly.
  const bool byBlock =
      kind == FaultKind::WriteError || kind == FaultKind::BlockHang || kind == FaultKind::DupAck;
  return std::any_of(options_.faults.begin(), options_.faults.end(), [&](const Fault& f) {
    if (f.kind != kind || !OnThisBoard(f)) return false;
    return byBlock ? f.arg / kBlockSize == value / kBlockSize : f.arg == value;
  });
}

// Clears all per-session state; the flash keeps what the last session left unless a new board is
// swapped in.
void BootTarget::BeginSession(SimTime at) {
  machine_.reset();
  active_ = true;
  unplugged_ = false;
  stats_ = SimStats{};
  stats_.session = ++sessions_;
  if (options_.boards > 0) {
    stats_.board = boardsEnded_ + 1;
    // A new board starts erased with the initial flash copied over, as the constructor set up the
    // first one.
    if (boardsEnded_ > 0) {
      // A fresh board.
      std::fill(flash_.begin(), flash_.end(), uint8_t{0xFF});
      std::copy_n(options_.initialFlash.begin(),
                  std::min<size_t>(options_.initialFlash.size(), kFlashSize), flash_.begin());
    }
  }
  sessionStart_ = at;
  phase_ = Phase::AwaitLock;
  deadline_.reset();
  program_.clear();
  lengthBytes_.clear();
  bootLength_ = 0;
  echoed_ = 0;
  packets_.clear();
  packetBytes_ = 0;
  programming_ = false;
}

void BootTarget::EndSession(const std::string& reason) {
  if (!active_) return;
  // Taken while active_ is still true, so the snapshot holds the phase name and the completeness;
  // Summary below reads it after active_ is cleared.
  stats_ = Stats();
  stats_.ended = true;
  stats_.endReason = reason;
  active_ = false;
  phase_ = Phase::AwaitLock;
  deadline_.reset();
  machine_.reset();
  programming_ = false;
  packets_.clear();
  // The next byte then starts the swap timer in BoardPresent.
  if (options_.boards > 0) {
    ++boardsEnded_;
    swapping_ = true;
  }
  link_.SessionEnded(SessionReport{stats_, Summary(), flash_});
}

// Where a 0x00 at the boot-mode settings cannot be anything else than a new lock. Not
// while the boot program comes in: its length often starts with 0x00 after a long erase.
bool BootTarget::RestartsHere() const {
  switch (phase_) {
    case Phase::Erasing:
    case Phase::Refused:
    case Phase::AwaitReady:
    case Phase::Blocks:
    case Phase::Halted:
      return true;
    case Phase::AwaitLock:
    case Phase::Locked:
    case Phase::AwaitLength:
    case Phase::Download:
      return false;
  }
  return false;
}

// A session is complete only in Blocks with no error, no pulled cable and nothing left half done.
bool BootTarget::Complete() const {
  if (machine_) {
    // With the core, the bytes sent must equal the answered packets times kPacketSize, so no
    // packet is still waiting for its answer.
    return phase_ == Phase::Blocks && machine_->Idle() &&
           packetBytes_ == uint64_t{stats_.packets} * kPacketSize && stats_.errors == 0 &&
           !unplugged_;
  }
  // Without the core, no block may be mid-programming and no packet bytes may be left over.
  return phase_ == Phase::Blocks && !programming_ && packets_.empty() && stats_.errors == 0 &&
         !unplugged_;
}

SimStats BootTarget::Stats() const {
  SimStats s = stats_;
  if (machine_) {
    s.instructions = machine_->Core().Instructions();
    s.coreMs = static_cast<double>(machine_->Cycle()) * 1000.0 / machine_->CpuHz();
  }
  if (active_) {
    s.phase = PhaseName(phase_);
    s.complete = Complete();
  }
  return s;
}

std::string BootTarget::Summary() const {
  if (stats_.session == 0) return "no session yet";
  const SimStats s = Stats();
  std::string status = s.complete ? "complete" : "incomplete in " + s.phase;
  if (!s.lastError.empty()) status += " (" + s.lastError + ")";
  // The line is cut at 512 bytes; the core part is added only when the core ran at least one
  // instruction.
  char buf[512];
  const std::string board = s.board > 0 ? "board " + std::to_string(s.board) + ", " : "";
  std::snprintf(buf, sizeof buf,
                "%ssession %u %s: %s; %u blocks, %u bytes written, %u errors, %u garbled; "
                "lock %.1f ms, erase %.1f ms, boot %.1f ms, write %.1f ms",
                board.c_str(), s.session, s.ended ? ("ended, " + s.endReason).c_str() : "running",
                status.c_str(), s.blocksWritten, s.bytesWritten, s.errors, s.garbled, s.lockMs,
                s.eraseMs, s.bootMs, s.writeMs);
  if (s.instructions > 0) {
    char core[96];
    std::snprintf(core, sizeof core, "; boot program %llu instructions in %.1f ms of chip time",
                  static_cast<unsigned long long>(s.instructions), s.coreMs);
    return buf + std::string(core);
  }
  return buf;
}

void BootTarget::Answer(uint8_t byte, SimTime at, bool noise) {
  // Silent mutes every Answer, but echoes and doubled acks go out directly and are not muted.
  if (Has(FaultKind::Silent)) return;
  std::vector<uint8_t> out{byte};
  if (noise && Has(FaultKind::Noise)) {
    // One to three noise bytes follow the answer in the same burst.
    const auto count = static_cast<size_t>(1 + noise_() % 3);
    while (out.size() < 1 + count) {
      const auto value = static_cast<uint8_t>(noise_() & 0xFF);
      if (QuietNoise(value)) out.push_back(value);
    }
  }
  link_.Send(out, at);
}

void BootTarget::Echo(uint8_t byte, SimTime at) {
  // echoed_ counts the length bytes and the program bytes of the session together, so
  // echo-corrupt@0 inverts the first length byte.
  const uint8_t out = HasAt(FaultKind::EchoCorrupt, echoed_) ? static_cast<uint8_t>(~byte) : byte;
  ++echoed_;
  link_.Send({out}, at);
}

// Errors are counted; only the last message is kept.
void BootTarget::Fail(std::string error) {
  ++stats_.errors;
  stats_.lastError = std::move(error);
}

void BootTarget::Receive(uint8_t byte, const LineSettings& line, SimTime at) {
  const bool bootLine = IsBootModeLine(line, options_.bootBaud);
  const auto quiet = at - lastByte_;
  // With boards, a download quiet for kGivenUpGap is taken as abandoned, even though RestartsHere
  // says no for Download.
  const bool givenUp = options_.boards > 0 && phase_ == Phase::Download && quiet >= kGivenUpGap;
  // The restart check uses the gap since the previous byte, since lastByte_ is updated only below;
  // a lock 0x00 that comes too soon falls through to the current phase.
  if (active_ && byte == kLockByte && bootLine &&
      ((RestartsHere() && quiet >= kRestartGap) || givenUp)) {
    EndSession("host started over");
  }
  // Bytes while no board sits in the fixture are lost without starting a session.
  if (!active_ && !BoardPresent(at)) return;
  if (!active_) BeginSession(at);
  lastByte_ = at;
  hostLine_ = line;

  // Once the core runs, every byte goes to the core's SCI with the host's frame, and the core
  // checks the rate and format itself.
  if (machine_ && (phase_ == Phase::AwaitReady || phase_ == Phase::Blocks)) {
    if (phase_ == Phase::Blocks) ++packetBytes_;
    const sh7144::HostFrame frame{line.hostTxBaud, line.dataBits, line.parity};
    machine_->Receive(byte, frame, CycleAt(at));
    MachineRan();
    return;
  }

  switch (phase_) {
    case Phase::AwaitLock:
    case Phase::Locked:
    case Phase::Erasing:
    case Phase::AwaitLength:
    case Phase::Download:
      // Bytes at the wrong settings count as garbled and change no state.
      if (!bootLine) {
        ++stats_.garbled;
        return;
      }
      break;
    case Phase::AwaitReady:
    case Phase::Blocks:
      if (!IsBootProgramLine(line, options_.programBaud)) {
        ++stats_.garbled;
        return;
      }
      break;
    // A refused or halted chip ignores everything until a lock restarts it.
    case Phase::Refused:
    case Phase::Halted:
      return;
  }

  switch (phase_) {
    case Phase::AwaitLock:
      // Anything but 0x00 while awaiting lock is ignored.
      if (byte != kLockByte || Has(FaultKind::Silent)) return;
      // NoLock answers a wrong byte and stays in AwaitLock, so the host may keep trying.
      if (Has(FaultKind::NoLock)) {
        Answer(kMisLocked, at, false);
        return;
      }
      stats_.locked = true;
      stats_.lockMs = Ms(at - sessionStart_);
      phase_ = Phase::Locked;
      Answer(kLockByte, at, true);
      return;
    case Phase::Locked:
      // A repeated 0x00 that crossed our answer is answered again.
      if (byte == kLockByte) {
        Answer(kLockByte, at, false);
      } else if (byte == kEraseCommand) {
        // Sync erases before the length is taken. Otherwise OK comes at once, and with
        // EraseAt::Download the erase runs after the download.
        if (options_.eraseAt == EraseAt::Sync) {
          BeginErase(at);
        } else {
          phase_ = Phase::AwaitLength;
          // No noise here: the host is about to match the echo byte by byte.
          Answer(kOk, at, false);
        }
      }
      return;
    case Phase::Erasing:
      return;
    case Phase::AwaitLength:
      TakeLength(byte, at);
      return;
    case Phase::Download:
      // Every program byte is echoed as it comes; bootMs counts from the first length byte to the
      // last program byte.
      program_.push_back(byte);
      Echo(byte, at);
      if (program_.size() == bootLength_) {
        stats_.bootMs = Ms(at - bootStart_);
        if (options_.eraseAt == EraseAt::Download) {
          BeginErase(at);
        } else {
          StartProgram(at);
        }
      }
      return;
    case Phase::AwaitReady:
      // A query hit by NoReady gets no answer and leaves the phase in AwaitReady.
      if (byte != kReadyQuery || Has(FaultKind::NoReady)) return;
      stats_.ready = true;
      phase_ = Phase::Blocks;
      writeStart_ = at;
      // unplug@0 pulls the cable right after the ready answer, before any packet.
      if (HasAt(FaultKind::Unplug, 0)) {
        Answer(kReady, at, false);
        link_.Unplug();
      } else {
        Answer(kReady, at, true);
      }
      return;
    case Phase::Blocks:
      packets_.push_back(byte);
      // A boot program that answers on the address, before the packet is whole.
      if (packetBytes_ % kPacketSize == 2 &&
          HasAt(FaultKind::EarlyAck, static_cast<uint32_t>(packetBytes_ / kPacketSize))) {
        Answer(kOk, at, false);
      }
      // Counted after the early-ack check, so packetBytes_ % kPacketSize there is the byte's index
      // in its packet, and 2 is the last address byte.
      ++packetBytes_;
      // While a block programs, later bytes pile up in packets_; FinishBlock takes the next
      // packet.
      if (!programming_ && packets_.size() >= kPacketSize) TakePacket(at);
      return;
    case Phase::Refused:
    case Phase::Halted:
      return;
  }
}

void BootTarget::TakeLength(uint8_t byte, SimTime at) {
  // Both length bytes are echoed before the length is judged, as the existing note below says.
  if (lengthBytes_.empty()) bootStart_ = at;
  lengthBytes_.push_back(byte);
  Echo(byte, at);
  if (lengthBytes_.size() < 2) return;
  // Big-endian; for example 0x08 0x00 is 2048 bytes.
  bootLength_ = static_cast<uint32_t>(lengthBytes_[0] << 8 | lengthBytes_[1]);
  stats_.bootLength = bootLength_;
  const uint32_t window = RamWindow(options_.cpu);
  if (bootLength_ == 0 || bootLength_ > window) {
    // The length has been echoed before it could be judged; the program is not taken
    // and nothing more is echoed, so the host's echo check runs into its time limit.
    Fail("boot program of " + std::to_string(bootLength_) + " bytes refused, RAM window is " +
         std::to_string(window));
    phase_ = Phase::Refused;
    return;
  }
  program_.reserve(bootLength_);
  phase_ = Phase::Download;
}

// With the core, nothing else is scheduled; the core runs to its next cycle or to `until`,
// whichever is later.
void BootTarget::OnDeadline(std::optional<SimTime> until) {
  if (machine_) {
    if (const auto next = machine_->NextRun()) {
      machine_->RunTo(std::max(*next, until ? CycleAt(*until) : 0));
      MachineRan();
    }
    return;
  }
  // Only one timed job exists at a time: an erase, or one block being programmed.
  if (!deadline_) return;
  const SimTime at = *deadline_;
  deadline_.reset();
  if (phase_ == Phase::Erasing) {
    FinishErase(at);
  } else if (programming_) {
    FinishBlock(at);
  }
}

void BootTarget::BeginErase(SimTime at) {
  phase_ = Phase::Erasing;
  eraseStart_ = at;
  // EraseHang sets no deadline, so the chip stays in Erasing until a lock restarts the session.
  if (!Has(FaultKind::EraseHang)) deadline_ = at + std::chrono::milliseconds(options_.eraseMs);
}

void BootTarget::FinishErase(SimTime at) {
  stats_.eraseMs = Ms(at - eraseStart_);
  // The failed erase leaves the flash as it was and halts after answering 0xFF.
  if (Has(FaultKind::EraseError)) {
    Fail("erase error");
    phase_ = Phase::Halted;
    Answer(kFail, at, false);
    return;
  }
  std::fill(flash_.begin(), flash_.end(), uint8_t{0xFF});
  for (const Fault& f : options_.faults) {
    // A stuck bit stays 0 after the erase, so a block that needs a 1 there fails its verify;
    // ParseFault keeps the argument below kFlashSize.
    if (f.kind == FaultKind::StuckBit && OnThisBoard(f)) flash_[f.arg] &= 0xFE;
  }
  stats_.erased = true;
  // In this order the program was downloaded before the erase, so it starts now without any
  // further OK.
  if (options_.eraseAt == EraseAt::Download) {
    StartProgram(at);
    return;
  }
  phase_ = Phase::AwaitLength;
  // No noise here: the host is about to match the echo byte by byte.
  Answer(kOk, at, false);
}

// The boot program has been taken in (and, in the manual's order, the flash erased).
void BootTarget::StartProgram(SimTime at) {
  // NoStart halts without any answer.
  if (Has(FaultKind::NoStart)) {
    phase_ = Phase::Halted;
    return;
  }
  stats_.started = true;
  phase_ = Phase::AwaitReady;
  Answer(kOk, at, true);
  // The OK goes out before the core exists, so the core's cycles count from the OK's time.
  if (options_.runBootProgram) StartMachine(at);
}

void BootTarget::TakePacket(SimTime at) {
  // Only the first kPacketSize bytes are taken; the rest stay queued for the next packet.
  const std::vector<uint8_t> packet(packets_.begin(), packets_.begin() + kPacketSize);
  packets_.erase(packets_.begin(), packets_.begin() + kPacketSize);

  // The last two bytes carry a 16-bit checksum that makes the sum wrap to zero; for example a byte
  // sum of 0x1234 needs 0xEDCC, since 0x1234 + 0xEDCC = 0x10000.
  uint32_t sum = 0;
  for (size_t i = 0; i < kPacketSize - 2; ++i) sum += packet[i];
  const uint32_t check = static_cast<uint32_t>(packet[131] << 8 | packet[132]);
  // The first three bytes hold a big-endian address, and the block data follows from byte 3.
  const uint32_t address = static_cast<uint32_t>(packet[0] << 16 | packet[1] << 8 | packet[2]);

  // Fail until every check passes; a rejected packet keeps no data.
  verdict_ = kFail;
  blockData_.clear();
  if (((sum + check) & 0xFFFF) != 0) {
    Fail("checksum error in the packet for " + Address(address));
  } else if (address % kBlockSize != 0) {
    Fail("address " + Address(address) + " not on a block boundary");
  } else if (address >= kFlashSize) {
    Fail("address " + Address(address) + " beyond the flash");
  } else if (HasAt(FaultKind::BlockHang, address)) {
    stats_.lastError = "hung on the block at " + Address(address);
    phase_ = Phase::Halted;
    packets_.clear();
    return;
  } else if (HasAt(FaultKind::WriteError, address)) {
    Fail("write error at " + Address(address));
  } else {
    verdict_ = kOk;
    blockData_.assign(packet.begin() + 3, packet.begin() + 3 + kBlockSize);
  }
  // A rejected packet still takes blockMs before its 0xFF answer, like a good one.
  blockAddress_ = address;
  programming_ = true;
  deadline_ = at + std::chrono::milliseconds(options_.blockMs);
}

void BootTarget::FinishBlock(SimTime at) {
  programming_ = false;
  // blockData_ is empty for rejected packets, so only their packet count and answer follow.
  if (!blockData_.empty()) {
    // Programming only clears bits; a 1 over a 0 stays 0 and fails the verify.
    bool verified = true;
    for (uint32_t i = 0; i < kBlockSize; ++i) {
      uint8_t& cell = flash_[blockAddress_ + i];
      // For example a cell at 0x0F and data 0x3C gives 0x3C & 0xF0 = 0x30, so the verify fails;
      // the cell still becomes 0x0C.
      if ((blockData_[i] & ~cell) != 0) verified = false;
      cell = static_cast<uint8_t>(cell & blockData_[i]);
    }
    if (verified) {
      ++stats_.blocksWritten;
      stats_.bytesWritten += kBlockSize;
    } else {
      verdict_ = kFail;
      Fail("block at " + Address(blockAddress_) + " would need bits set from 0 to 1");
    }
  }
  ++stats_.packets;
  stats_.writeMs = Ms(at - writeStart_);
  // unplug@n pulls the cable after the n-th packet's answer, counted from 1, without noise.
  if (HasAt(FaultKind::Unplug, stats_.packets)) {
    Answer(verdict_, at, false);
    link_.Unplug();
    return;
  }
  // Doubled back to back, as by a boot program that answers twice.
  if (HasAt(FaultKind::DupAck, blockAddress_)) link_.Send({verdict_}, at);
  Answer(verdict_, at, true);
  // A packet queued while this block programmed starts at once.
  if (packets_.size() >= kPacketSize) TakePacket(at);
}

}  // namespace tolvane::sim
