#include "sequence/write_sequence.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <vector>

#include "platform/local_time.h"
#include "platform/tick.h"

namespace tolvane {

namespace {

constexpr uint32_t kAdjustLimitMs = 10000;
constexpr uint32_t kAdjustResendMs = 500;
constexpr uint32_t kEraseLimitMs = 10000;
constexpr uint32_t kEchoLimitMs = 8000;
constexpr uint32_t kStartLimitMs = 5000;
constexpr uint32_t kReadyLimitMs = 10000;
constexpr uint32_t kBlockLimitMs = 10000;
// While a packet is still in the port its wait looks this often whether it has left.
constexpr uint32_t kBlockOutLookMs = 20;
// A check this much (real time) later than it was due found the engine held up, not
// the chip: a suspended process (Ctrl-Z, SIGSTOP) or a stalled machine.
constexpr uint32_t kHeldUpMs = 1000;
constexpr uint32_t kSettlePauseMs = 500;
// The shortest wait after the last block for a refusal that comes late. A USB
// adapter that holds the chip's bytes for its latency timer (16 ms) delivers an
// early answer after the packet's wire time, where nothing tells it from the real
// one, and the walk's answer times then say nothing of the chip's: the wait covers
// a chip's slowest block (about 250 ms at the flash's worst case) fourfold, with
// the adapter's hold on top.
constexpr uint32_t kLateAnswerMinMs = 1000;
// Wire times are counted short by this much for the tick's resolution, and by a
// 32nd for a host whose rate runs a few per cent fast.
constexpr uint32_t kTickMarginMs = 1;

std::string AddressText(const char* prefix, uint32_t address) {
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08X", address);
  return std::string(prefix) + digits;
}

// The message of the exception being handled.
std::string CurrentExceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return {};
  }
}

}  // namespace

const char* WriteFailureName(WriteFailure failure) {
  switch (failure) {
    case WriteFailure::AdjustBitRate:
      return "adjust-bit-rate";
    case WriteFailure::EraseTimeOut:
      return "erase-time-out";
    case WriteFailure::EraseError:
      return "erase-error";
    case WriteFailure::BootNotFound:
      return "boot-not-found";
    case WriteFailure::TransmitBootTimeOut:
      return "transmit-boot-time-out";
    case WriteFailure::IncompleteBoot:
      return "incomplete-boot";
    case WriteFailure::IllegalFirmware:
      return "illegal-firmware";
    case WriteFailure::IncompleteFirmware:
      return "incomplete-firmware";
    case WriteFailure::WriteError:
      return "write-error";
    case WriteFailure::WriteTimeOut:
      return "write-time-out";
    case WriteFailure::PortLost:
      return "port-lost";
    case WriteFailure::PortError:
      return "port-error";
  }
  return "unknown";
}

const char* WriteFailureText(WriteFailure failure) {
  switch (failure) {
    case WriteFailure::AdjustBitRate:
      return texts::kAdjustError;
    case WriteFailure::EraseTimeOut:
      return texts::kEraseTimeOut;
    case WriteFailure::EraseError:
      return texts::kEraseError;
    case WriteFailure::BootNotFound:
      return texts::kNotFoundBoot;
    case WriteFailure::TransmitBootTimeOut:
      return texts::kTransmitBootTimeOut;
    case WriteFailure::IncompleteBoot:
      return texts::kIncompleteBoot;
    case WriteFailure::IllegalFirmware:
      return texts::kIllegalFirmware;
    case WriteFailure::IncompleteFirmware:
      return texts::kIncompleteFirmware;
    case WriteFailure::WriteError:
      return texts::kWriteError;
    case WriteFailure::WriteTimeOut:
      return texts::kWriteTimeOut;
    case WriteFailure::PortLost:
      return texts::kPortLost;
    case WriteFailure::PortError:
      break;
  }
  return "";
}

WritePhase WriteSequence::PhaseOf(int state) {
  switch (state) {
    case 0:
      return WritePhase::BootModeLine;
    case 10:
    case 12:
      return WritePhase::BitRateSync;
    case 14:
    case 16:
      return WritePhase::Erase;
    case 20:
    case 22:
      return WritePhase::BootPrepare;
    case 24:
      return WritePhase::BootDownload;
    case 26:
      return WritePhase::BootStart;
    case 40:
      return WritePhase::SpeedChange;
    case 42:
    case 50:
    case 52:
      return WritePhase::FirmwarePrepare;
    case 60:
    case 62:
    case 64:
      return WritePhase::FirmwareBlocks;
    case 70:
    case 72:
      return WritePhase::Ending;
    default:
      return WritePhase::Idle;
  }
}

uint32_t SystemWriteClock::Tick() {
  return platform::TickCount();
}

void SystemWriteClock::Pause(uint32_t ms) {
  platform::SleepMs(ms);
}

std::string SystemWriteClock::LocalTimeText() {
  const platform::LocalTime now = platform::LocalTimeNow();
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", now.hour, now.minute, now.second);
  return text;
}

WriteSequence::WriteSequence(WriteView& view, WritePort& port, WriteClock& clock,
                             platform::MessageQueue& queue, ByteStream& bootStream,
                             ByteStream& echoStream, ByteStream& motStream)
    : view_(view),
      port_(port),
      clock_(clock),
      queue_(queue),
      BootStream_(bootStream),
      EchoStream_(echoStream),
      MotStream_(motStream),
      self_(std::make_shared<WriteSequence*>(this)) {}

WriteSequence::~WriteSequence() {
  *self_ = nullptr;
}

void WriteSequence::PostStep() {
  Post(false, 0);
}

void WriteSequence::PostPollStep(uint32_t dueInMs) {
  Post(true, dueInMs);
}

uint32_t WriteSequence::UntilPassed(uint32_t since, uint32_t limit) {
  const uint32_t elapsed = Elapsed(since);
  return elapsed > limit ? 0 : limit - elapsed + 1;
}

void WriteSequence::Post(bool poll, uint32_t dueInMs) {
  ++stepsInFlight_;
  if (stepsInFlight_ > maxStepsInFlight_) maxStepsInFlight_ = stepsInFlight_;
  std::weak_ptr<WriteSequence*> weak = self_;
  auto step = [weak] {
    if (auto self = weak.lock(); self && *self) (*self)->WriteStep();
  };
  if (poll) {
    queue_.PostPoll(std::move(step), dueInMs);
  } else {
    queue_.Post(std::move(step));
  }
}

void WriteSequence::SetWriteState(int state) {
  const int from = WriteState_;
  WriteState_ = state;
  if (observer_ && from != state) observer_->StateChanged(from, state);
  UpdatePhase();
}

void WriteSequence::UpdatePhase() {
  const WritePhase from = phase_;
  phase_ = running_ ? PhaseOf(WriteState_) : WritePhase::Idle;
  if (observer_ && from != phase_) observer_->PhaseChanged(from, phase_);
}

void WriteSequence::EndRun(WriteEnding ending) {
  running_ = false;
  SetWriteState(999);
  // Nothing of this run may go out after it, at whatever rate the line is put back
  // to, nor be read as the next run's answer.
  if (!port_.Lost()) port_.Purge();
  lastEnding_ = std::move(ending);
  if (observer_) observer_->RunEnded(*lastEnding_);
}

void WriteSequence::EndButtons() {
  view_.SetStartEnabled(true);
  view_.SetAbortEnabled(false);
  AbortRequest_ = false;
}

std::string WriteSequence::StartEndText(const char* format) {
  const std::string now = clock_.LocalTimeText();
  std::vector<char> text(std::char_traits<char>::length(format) + StartTime_.size() + now.size() +
                         1);
  std::snprintf(text.data(), text.size(), format, StartTime_.c_str(), now.c_str());
  return text.data();
}

void WriteSequence::BootModeLine() {
  port_.SetStopBit(csb2);
  port_.SetBitRate(bootBitRate_);
}

void WriteSequence::ButtonStartClick() {
  StartTime_ = clock_.LocalTimeText();
  if (BootStream_.Empty()) {
    view_.ShowMessage(texts::kNotFoundBoot);
    return;
  }
  if (MotStream_.Empty()) {
    view_.ShowMessage(texts::kNotFoundFirmware);
    return;
  }
  view_.SetStartEnabled(false);
  view_.SetAbortEnabled(true);
  AbortRequest_ = false;
  view_.ClearMonitor();
  view_.SetProgressPosition(0);
  answered_ = false;
  longestAnswerMs_ = 0;
  earlyAnswers_ = 0;
  surplusAnswers_ = 0;
  running_ = true;
  SetWriteState(0);
  PostStep();
}

void WriteSequence::ButtonAbortClick() {
  if (WriteState_ == 999) {
    view_.SetStartEnabled(true);
    view_.SetAbortEnabled(false);
  } else {
    AbortRequest_ = true;
    // A wait resting until its next re-send or limit must see this now.
    queue_.WakePolls();
  }
}

void WriteSequence::FailWrite(WriteFailure failure, std::initializer_list<Show> steps) {
  const std::string message =
      failure == WriteFailure::PortLost ? PortLostText() : WriteFailureText(failure);
  EndRun({WriteEnding::Kind::Failed, failure, message});
  for (const Show step : steps) {
    switch (step) {
      case Show::Beep:
        view_.Beep();
        break;
      case Show::Box:
        view_.ShowMessage(message);
        break;
      case Show::Status:
        view_.SetStatusText(message);
        break;
    }
  }
  EndButtons();
  ResetLine();
  clock_.Pause(kSettlePauseMs);
}

void WriteSequence::ResetLine() {
  // A vanished device cannot take a setting: trying would only raise a second error.
  if (port_.Lost()) return;
  try {
    BootModeLine();
  } catch (...) {
    if (!port_.Lost()) throw;
  }
}

std::string WriteSequence::PortLostText() {
  return texts::kPortLost + port_.Name();
}

void WriteSequence::PortLost() {
  if (!running_) return;
  FailWrite(WriteFailure::PortLost, {Show::Beep, Show::Status, Show::Box});
}

void WriteSequence::WriteStep() {
  if (stepsInFlight_ > 0) --stepsInFlight_;
  // A device gone away ends the run at the next step, also when its hang-up has
  // not been reported yet (or a run is started on it again).
  if (running_ && port_.Lost()) {
    FailWrite(WriteFailure::PortLost, {Show::Beep, Show::Status, Show::Box});
    return;
  }
  if (AbortRequest_) {
    SetWriteState(72);
    AbortRequest_ = false;
  }
  bool lost = false;
  try {
    switch (WriteState_) {
      case 0:
        StepBootMode();
        break;
      case 10:
        StepSendAdjust();
        break;
      case 12:
        StepWaitAdjust();
        break;
      case 14:
        StepSendErase();
        break;
      case 16:
        StepWaitErase();
        break;
      case 20:
        StepPrepareBoot();
        break;
      case 22:
        StepSendBoot();
        break;
      case 24:
        StepWaitEcho();
        break;
      case 26:
        StepWaitStart();
        break;
      case 40:
        StepChangeBitRate();
        break;
      case 42:
        StepPrepareFirmware();
        break;
      case 50:
        StepSendReady();
        break;
      case 52:
        StepWaitReady();
        break;
      case 60:
        StepBlock();
        break;
      case 64:
        StepWaitBlock();
        break;
      case 70:
        StepComplete();
        break;
      case 72:
        StepSuspend();
        break;
      default:
        break;
    }
  } catch (...) {
    // A device that vanished before its hang-up was reported fails the setting
    // it is given: that is the lost port, not an error of its own.
    if (!running_ || !port_.Lost()) {
      // Any other port failure under a run ends the run; the front end shows the
      // exception itself.
      if (running_) {
        EndRun({WriteEnding::Kind::Failed, WriteFailure::PortError, CurrentExceptionText()});
        EndButtons();
      }
      throw;
    }
    lost = true;
  }
  if (lost) FailWrite(WriteFailure::PortLost, {Show::Beep, Show::Status, Show::Box});
}

void WriteSequence::HandleByte(uint8_t b, bool lineError) {
  if (waitForBoard_ && !boardHeard_ && (WriteState_ == 10 || WriteState_ == 12)) {
    // A byte, even one that is no lock, says a board is there: from now on it has
    // the time any board has, and a board that never locks fails as in the window.
    boardHeard_ = true;
    StartTick_ = clock_.Tick();
  }
  switch (WriteState_) {
    case 12:
      // A break or a framing error reads as 0x00 too (a floating or unpowered line):
      // only a clean 0x00 is the chip's lock.
      if (b == 0x00 && !lineError) {
        SetWriteState(14);
        PostStep();
      }
      break;
    case 16:
      if (b == 0xAA) {
        SetWriteState(20);
        PostStep();
      } else if (b == 0xFF) {
        FailWrite(WriteFailure::EraseError, {Show::Beep, Show::Box, Show::Status});
      }
      break;
    case 24:
      if (b != EchoByte_) break;
      // Nothing is echoed before it has been sent: a match that comes sooner is a stray.
      if (TooSoon(bootWriteTick_, static_cast<int>(EchoStream_.Position()), false)) break;
      if (EchoStream_.Position() < EchoStream_.Size()) {
        view_.SetProgressPosition(static_cast<int>(EchoStream_.Position()));
        EchoStream_.Read(&EchoByte_, 1);
      } else {
        SetWriteState(26);
        SendTick_ = clock_.Tick();
        PostStep();
      }
      break;
    case 26:
      if (b == 0xAA) {
        SetWriteState(40);
        clock_.Pause(kSettlePauseMs);
        PostStep();
      } else if (b == 0xFF) {
        // The chip's boot mode erases once the download is in and says 0xFF here
        // when that fails.
        FailWrite(WriteFailure::EraseError, {Show::Beep, Show::Box, Show::Status});
      }
      break;
    case 52:
      if (b == 0xCD) {
        MotStream_.SetPosition(0);
        view_.SetProgressPosition(0);
        SetWriteState(60);
        PostStep();
      }
      break;
    case 60:
    case 62:
      // No packet awaits an answer here.
      if (answered_ && (b == 0xAA || b == 0xFF)) HandleStrayAnswer(b, false);
      break;
    case 64:
      if (b != 0xAA && b != 0xFF) break;
      // The target cannot answer a packet it has not wholly received: a byte that
      // comes before the packet's wire time has passed, or while the port still holds
      // some of it, is a doubled answer, noise or the line's own echo, and taking it
      // would shift every later answer. The clock tells where the driver's count
      // cannot (a USB adapter's count drops as soon as the adapter has the bytes).
      if (TooSoon(SendTick_, kPacketSize, true) || port_.OutputPending()) {
        HandleStrayAnswer(b, true);
        break;
      }
      answered_ = true;
      answeredAddress_ = blockAddress_;
      answerTick_ = clock_.Tick();
      longestAnswerMs_ = std::max(longestAnswerMs_, answerTick_ - SendTick_);
      if (b == 0xAA) {
        if (observer_) observer_->BlockAnswered(blockAddress_, true);
        SetWriteState(60);
        PostStep();
      } else {
        if (observer_) observer_->BlockAnswered(blockAddress_, false);
        FailWrite(WriteFailure::WriteError, {Show::Beep, Show::Box});
      }
      break;
    default:
      break;
  }
}

// A stray 0xAA is ignored. A surplus 0xFF is a refusal that can only belong to a
// packet already answered (its first answer was not the real one), and so is an
// early one once a block has been answered: answers have fallen one behind and the
// refusal of the block before comes while the next packet goes out. A block may be
// missing, so the run ends as a write error rather than as written. Before any
// answer an early 0xFF can only be noise: an echoing line never got past the lock.
void WriteSequence::HandleStrayAnswer(uint8_t b, bool early) {
  ++(early ? earlyAnswers_ : surplusAnswers_);
  if (observer_) observer_->StrayAnswer(early ? blockAddress_ : answeredAddress_, b, early);
  if (b == 0xFF && (answered_ || !early)) {
    FailWrite(WriteFailure::WriteError, {Show::Beep, Show::Box});
  } else if (!early) {
    answerTick_ = clock_.Tick();  // answers may be more than one behind
  }
}

// Consecutive answers come about one block's round trip apart.
// At a slower firmware rate the packet's longer wire time comes on top of the shortest wait.
uint32_t WriteSequence::LateAnswerMs() const {
  const uint32_t slower =
      PacketWireMs(firmwareBitRate_) -
      std::min(PacketWireMs(firmwareBitRate_), PacketWireMs(kDefaultFirmwareBitRate));
  return std::min(std::max(kLateAnswerMinMs + slower, 2 * longestAnswerMs_), kBlockLimitMs);
}

// Once a stray answer has been heard, an answer taken may have been a stray one
// too, and its short time says nothing of the real one: the last block's verdict may
// then come as late as any block's answer may.
bool WriteSequence::LateAnswerDue() {
  if (!answered_) return false;
  if (Elapsed(answerTick_) <= LateAnswerMs()) return true;
  return earlyAnswers_ + surplusAnswers_ > 0 && Elapsed(SendTick_) <= kBlockLimitMs;
}

uint32_t WriteSequence::UntilNoLateAnswer() {
  const uint32_t rest = UntilPassed(answerTick_, LateAnswerMs());
  if (earlyAnswers_ + surplusAnswers_ == 0) return rest;
  return std::max(rest, UntilPassed(SendTick_, kBlockLimitMs));
}

uint32_t WriteSequence::PacketWireMs(int rate) {
  if (rate <= 0) return 0;
  return static_cast<uint32_t>(uint64_t(kPacketSize) * 10 * 1000 / static_cast<uint64_t>(rate));
}

bool WriteSequence::TooSoon(uint32_t writeTick, int count, bool blockWalk) {
  // Start bit, 8 data bits, and 1 stop bit at the firmware rate or 2 at the boot-mode rate.
  const uint64_t bits = blockWalk ? 10 : 11;
  const uint64_t rate = static_cast<uint64_t>(blockWalk ? firmwareBitRate_ : bootBitRate_);
  if (rate == 0 || count <= 0) return false;
  const uint64_t wireMs = uint64_t(count) * bits * 1000 * 31 / (32 * rate);
  if (wireMs <= kTickMarginMs) return false;
  return Elapsed(writeTick) < wireMs - kTickMarginMs;
}

void WriteSequence::StepBootMode() {
  BootModeLine();
  clock_.Pause(kSettlePauseMs);
  SetWriteState(10);
  StartTick_ = clock_.Tick();
  boardHeard_ = false;
  PostStep();
}

void WriteSequence::StepSendAdjust() {
  SendBuf_[0] = 0x00;
  SetWriteState(12);
  port_.Write(SendBuf_.data(), 1);
  SendTick_ = clock_.Tick();
  PostStep();
  view_.SetStatusText(texts::kAdjusting);
}

void WriteSequence::StepWaitAdjust() {
  const bool limited = !waitForBoard_ || boardHeard_;
  if (limited && Elapsed(StartTick_) > kAdjustLimitMs) {
    FailWrite(WriteFailure::AdjustBitRate, {Show::Beep, Show::Box, Show::Status});
  } else if (Elapsed(SendTick_) > kAdjustResendMs) {
    SetWriteState(10);
    PostStep();
    return;
  }
  const uint32_t resend = UntilPassed(SendTick_, kAdjustResendMs);
  PostPollStep(limited ? std::min(UntilPassed(StartTick_, kAdjustLimitMs), resend) : resend);
}

void WriteSequence::StepSendErase() {
  SendBuf_[0] = 0x55;
  SetWriteState(16);
  StartTick_ = clock_.Tick();
  port_.Write(SendBuf_.data(), 1);
  PostStep();
  view_.SetStatusText(texts::kWaitingErase);
}

void WriteSequence::StepWaitErase() {
  if (Elapsed(StartTick_) > kEraseLimitMs)
    FailWrite(WriteFailure::EraseTimeOut, {Show::Beep, Show::Box, Show::Status});
  PostPollStep(UntilPassed(StartTick_, kEraseLimitMs));
}

void WriteSequence::StepPrepareBoot() {
  if (BootStream_.Empty()) {
    // The boot program was replaced by one with nothing for this CPU during the
    // run: end the run rather than rest here with Start disabled.
    FailWrite(WriteFailure::BootNotFound, {Show::Beep, Show::Box, Show::Status});
    return;
  }
  BootStream_.SetPosition(0);
  EchoStream_.SetPosition(0);
  view_.SetProgressMax(static_cast<int>(BootStream_.Size()));
  SetWriteState(22);
  PostStep();
  view_.SetStatusText(texts::kPrepareBoot);
}

void WriteSequence::StepSendBoot() {
  EchoStream_.Read(&EchoByte_, 1);
  view_.SetProgressPosition(static_cast<int>(BootStream_.Position()));
  SetWriteState(24);
  view_.SetStatusText(texts::kTransmitBoot);
  SendTick_ = clock_.Tick();
  bootWriteTick_ = SendTick_;
  // Staged at the image's own size, so a program of any length goes whole.
  std::vector<uint8_t> staging(BootStream_.Size());
  BootStream_.Read(staging.data(), staging.size());
  port_.Write(staging.data(), static_cast<int>(staging.size()));
  SendTick_ = clock_.Tick();
  PostStep();
}

void WriteSequence::StepWaitEcho() {
  // The limit is for 19200 bit/s; at a slower boot rate the same program takes as many
  // times longer on the wire.
  const uint32_t limit = kEchoLimitMs * (kDefaultBootBitRate / std::max(bootBitRate_, 1));
  if (Elapsed(SendTick_) > limit)
    FailWrite(WriteFailure::TransmitBootTimeOut, {Show::Beep, Show::Status, Show::Box});
  PostPollStep(UntilPassed(SendTick_, limit));
}

void WriteSequence::StepWaitStart() {
  if (Elapsed(SendTick_) > kStartLimitMs)
    FailWrite(WriteFailure::IncompleteBoot, {Show::Status, Show::Beep, Show::Box});
  PostPollStep(UntilPassed(SendTick_, kStartLimitMs));
}

void WriteSequence::StepChangeBitRate() {
  clock_.Pause(kSettlePauseMs);
  port_.SetStopBit(csb1);
  port_.SetBitRate(firmwareBitRate_);
  clock_.Pause(kSettlePauseMs);
  SetWriteState(42);
  view_.AddBitRateMarker(firmwareBitRate_);
  PostStep();
  view_.SetStatusText(texts::kChangeBitRate);
}

void WriteSequence::StepPrepareFirmware() {
  if (MotStream_.Empty()) {
    FailWrite(WriteFailure::IllegalFirmware, {Show::Beep, Show::Status});
  } else {
    MotStream_.SetPosition(0);
    view_.SetProgressPosition(0);
    view_.SetProgressMax(static_cast<int>(MotStream_.Size() / kBlockSize));
    SetWriteState(50);
    view_.SetStatusText(texts::kPrepareFirmware);
  }
  PostStep();
}

void WriteSequence::StepSendReady() {
  SendBuf_[0] = 0xAB;
  SetWriteState(52);
  SendTick_ = clock_.Tick();
  port_.Write(SendBuf_.data(), 1);
  PostStep();
  view_.SetStatusText(firmwareBitRate_ == kDefaultFirmwareBitRate
                          ? std::string(texts::kChanged115k)
                          : "Changed the BitRate to " + std::to_string(firmwareBitRate_ / 1000) +
                                "kbps");
}

void WriteSequence::StepWaitReady() {
  if (Elapsed(SendTick_) > kReadyLimitMs)
    FailWrite(WriteFailure::IncompleteFirmware, {Show::Beep, Show::Status, Show::Box});
  PostPollStep(UntilPassed(SendTick_, kReadyLimitMs));
}

bool WriteSequence::BlankBlock(const uint8_t* data) {
  return std::all_of(data, data + kBlockSize, [](uint8_t b) { return b == 0xFF; });
}

bool WriteSequence::BuildPacket(uint32_t address, const uint8_t* data,
                                std::array<uint8_t, kPacketSize>& packet) {
  packet[0] = static_cast<uint8_t>(address >> 16);
  packet[1] = static_cast<uint8_t>(address >> 8);
  packet[2] = static_cast<uint8_t>(address);
  uint32_t sum = packet[0] + packet[1] + packet[2];
  for (int i = 0; i < kBlockSize; ++i) {
    packet[3 + i] = data[i];
    sum += data[i];
  }
  const uint16_t checksum = static_cast<uint16_t>(0x10000u - (sum & 0xFFFFu));
  packet[131] = static_cast<uint8_t>(checksum >> 8);
  packet[132] = static_cast<uint8_t>(checksum);
  return !BlankBlock(data);
}

void WriteSequence::StepBlock() {
  const std::size_t p = MotStream_.Position();
  if (p >= kFlashEnd && LateAnswerDue()) {
    // A stray answer taken for a real one puts every later answer one behind, and
    // the last block's verdict then comes after the walk: it is awaited here, where
    // it counts as surplus, before the write is called complete.
    if (stepsInFlight_ == 0) PostPollStep(UntilNoLateAnswer());
    return;
  }
  SetWriteState(62);
  view_.SetProgressPosition(static_cast<int>(p / kBlockSize));
  if (p >= kFlashEnd) {
    SetWriteState(70);
    PostStep();
    return;
  }
  if (MotStream_.Empty()) {
    // The firmware was replaced by an empty image during the run.
    FailWrite(WriteFailure::IllegalFirmware, {Show::Beep, Show::Status});
    return;
  }
  // A short image reads as erased flash, and every step moves one block on.
  std::array<uint8_t, kBlockSize> block;
  block.fill(0xFF);
  MotStream_.Read(block.data(), block.size());
  MotStream_.SetPosition(p + kBlockSize);
  blockAddress_ = static_cast<uint32_t>(p);
  if (BuildPacket(blockAddress_, block.data(), SendBuf_)) {
    SendTick_ = clock_.Tick();
    blockTick_ = SendTick_;
    blockInPort_ = false;
    blockDue_.reset();
    SetWriteState(64);
    port_.Write(SendBuf_.data(), kPacketSize);
    if (observer_) observer_->BlockSent(blockAddress_);
    view_.SetStatusText(AddressText(texts::kWriteAdrs, blockAddress_));
  } else {
    SetWriteState(60);
    if (observer_) observer_->BlockSkipped(blockAddress_);
    view_.SetStatusText(AddressText(texts::kSkipAdrs, blockAddress_));
  }
  PostStep();
}

void WriteSequence::StepWaitBlock() {
  const uint32_t now = clock_.Tick();
  // A check that comes long after it was due found the engine held up: that time was
  // neither the port's nor the chip's, and an answer that came meanwhile may not have
  // been read yet. The block's time starts again.
  if (blockDue_ && static_cast<int32_t>(now - *blockDue_) > 0) {
    // In real time where the clock runs by itself; a clock moved by hand is its own.
    const uint32_t late = now - *blockDue_;
    if (clock_.RealMs(late).value_or(late) > kHeldUpMs) blockTick_ = now;
  }
  // No answer can be due before the packet has left the port: once a check has seen
  // it there, the limit counts from the check that finds it gone. One held in the
  // port for the whole limit fails as an unanswered one does.
  const bool inPort = port_.OutputPending();
  if (blockInPort_ && !inPort) blockTick_ = now;
  blockInPort_ = inPort;
  if (Elapsed(blockTick_) > kBlockLimitMs) {
    FailWrite(WriteFailure::WriteTimeOut, {Show::Beep, Show::Box});
    return;
  }
  // Keep one step going while the answer is awaited, so the limit and Stop are
  // seen; surplus steps end here, which keeps the steps in flight bounded.
  if (stepsInFlight_ == 0) {
    uint32_t rest = UntilPassed(blockTick_, kBlockLimitMs);
    if (inPort) rest = std::min(rest, kBlockOutLookMs);
    blockDue_ = now + rest;
    PostPollStep(rest);
  }
}

void WriteSequence::StepComplete() {
  view_.SetProgressPosition(0);
  std::string text = StartEndText(texts::kComplete);
  view_.SetStatusText(text);
  EndButtons();
  EndRun({WriteEnding::Kind::Complete, {}, std::move(text)});
  PostStep();
  view_.Beep();
}

void WriteSequence::StepSuspend() {
  std::string text = StartEndText(texts::kSuspended);
  view_.SetStatusText(text);
  EndButtons();
  EndRun({WriteEnding::Kind::Suspended, {}, std::move(text)});
  PostStep();
  view_.Beep();
  ResetLine();
  clock_.Pause(kSettlePauseMs);
}

}  // namespace tolvane
