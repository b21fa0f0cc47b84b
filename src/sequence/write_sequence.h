#pragma once

// The write engine: a chain of steps posted to the GUI thread's queue, plus the
// byte actions run for each received byte. States and texts follow the chip's
// boot-mode exchange and the boot program's block protocol.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "comm/CommX.h"
#include "image/byte_stream.h"
#include "image/mot_image.h"
#include "platform/message_queue.h"
#include "platform/queue_clock.h"

namespace tolvane {

// The window as the engine sees it.
class WriteView {
 public:
  virtual ~WriteView() = default;
  virtual void SetStatusText(const std::string& text) = 0;
  virtual void SetProgressPosition(int position) = 0;
  virtual void SetProgressMax(int max) = 0;
  virtual void SetStartEnabled(bool enabled) = 0;
  virtual void SetAbortEnabled(bool enabled) = 0;
  virtual void ClearMonitor() = 0;
  // Adds the "---115200---" line (the firmware rate) to the monitor and starts a fresh
  // dump line.
  virtual void AddBitRateMarker(int rate) = 0;
  // Modal: returns once the user has closed the box.
  virtual void ShowMessage(const std::string& text) = 0;
  virtual void Beep() = 0;
};

// The port as the engine uses it.
class WritePort {
 public:
  virtual ~WritePort() = default;
  virtual bool Write(const uint8_t* buffer, int count) = 0;
  virtual void SetBitRate(int rate) = 0;
  virtual void SetStopBit(TCommStopBits bits) = 0;
  // True when the device has gone away: its line can no longer be set.
  virtual bool Lost() { return false; }
  // The port's name for messages.
  virtual std::string Name() { return {}; }
  // Some of what Write was given has not left the port yet. A port that cannot
  // tell says no.
  virtual bool OutputPending() { return false; }
  // Drops what is queued to go out and what has come in unread.
  virtual void Purge() {}
};

class CommXWritePort final : public WritePort {
 public:
  explicit CommXWritePort(TCustomCommX& comm) : comm_(comm) {}
  bool Write(const uint8_t* buffer, int count) override { return comm_.Write(buffer, count); }
  void SetBitRate(int rate) override { comm_.SetBitRate(rate); }
  void SetStopBit(TCommStopBits bits) override { comm_.SetStopBit(bits); }
  bool Lost() override { return comm_.HungUp(); }
  std::string Name() override { return comm_.PortName(); }
  bool OutputPending() override { return comm_.TransCount() > 0; }
  void Purge() override {
    comm_.PurgeTrans();
    comm_.PurgeReceive();
  }

 private:
  TCustomCommX& comm_;
};

// Time as the engine sees it, so tests can move it instead of sleeping. Its limits
// and its waits run on it alike: the GUI thread's queue is given the same clock
// (Tick, wrapping milliseconds), and a wait posted for a time is due when the clock
// gets there.
class WriteClock : public platform::QueueClock {
 public:
  virtual void Pause(uint32_t ms) = 0;
  virtual std::string LocalTimeText() = 0;  // "hh:mm:ss"
};

class SystemWriteClock final : public WriteClock {
 public:
  uint32_t Tick() override;
  void Pause(uint32_t ms) override;
  std::string LocalTimeText() override;
};

// Where a run stands, for those who follow it without knowing the state numbers.
enum class WritePhase {
  Idle,             // no run
  BootModeLine,     // the line set to the boot mode's settings
  BitRateSync,      // 0x00 until the chip has locked onto the bit rate
  Erase,            // 0x55 and the wait for the erase
  BootPrepare,      // the boot program about to go out
  BootDownload,     // the boot program on its way, its echo checked byte by byte
  BootStart,        // the wait for the boot program's start signal
  SpeedChange,      // the line switched to the firmware rate (115200 bit/s)
  FirmwarePrepare,  // the firmware prepared and the boot program's ready answer awaited
  FirmwareBlocks,   // the block walk
  Ending,           // the completion or suspension ending under way
};

// Each way a run can fail.
enum class WriteFailure {
  AdjustBitRate,        // no answer to 0x00
  EraseTimeOut,         // no answer to 0x55
  EraseError,           // the chip could not erase
  BootNotFound,         // the boot program was emptied under the run
  TransmitBootTimeOut,  // the echo did not come back whole
  IncompleteBoot,       // the boot program did not start
  IllegalFirmware,      // the firmware was empty or emptied under the run
  IncompleteFirmware,   // no ready answer from the boot program
  WriteError,           // a block was refused
  WriteTimeOut,         // a block was not answered
  PortLost,             // the port's device went away
  PortError,            // the port raised an error of its own
};
const char* WriteFailureName(WriteFailure failure);
// The failure's message as the window shows it; the port's name follows PortLost's,
// and a PortError's is the port's own.
const char* WriteFailureText(WriteFailure failure);

// How a run ended.
struct WriteEnding {
  enum class Kind { Complete, Failed, Suspended };
  Kind kind = Kind::Failed;
  WriteFailure failure = WriteFailure::PortError;  // when failed
  std::string text;  // the ending's line with its times, or the failure's message
};

// Optional watcher of a run (the CLI reports progress and JSON from it).
class WriteObserver {
 public:
  virtual ~WriteObserver() = default;
  virtual void StateChanged(int /*from*/, int /*to*/) {}
  // After the state change that moved the run into `to`.
  virtual void PhaseChanged(WritePhase /*from*/, WritePhase /*to*/) {}
  // Once a run, as it goes idle: before the failure's message is shown.
  virtual void RunEnded(const WriteEnding& /*ending*/) {}
  virtual void BlockSent(uint32_t /*address*/) {}
  virtual void BlockSkipped(uint32_t /*address*/) {}
  virtual void BlockAnswered(uint32_t /*address*/, bool /*ok*/) {}
  // An answer byte (0xAA or 0xFF) of the block walk that was not taken as the
  // answer of the block at `address`: it came while that block's packet was
  // still going out (early), or after the block's answer had been taken.
  virtual void StrayAnswer(uint32_t /*address*/, uint8_t /*byte*/, bool /*early*/) {}
};

// The engine's own texts.
namespace texts {
inline constexpr const char* kNotFoundBoot = "Not Found Boot File";
inline constexpr const char* kNotFoundFirmware = "Not Found Firmware File";
inline constexpr const char* kAdjusting = "Now Adjusting BitRate ....";
inline constexpr const char* kAdjustError = "Adjust BitRate ERROR!!";
inline constexpr const char* kWaitingErase = "Waiting erase...";
inline constexpr const char* kEraseTimeOut = "Erase TIME OUT !!!";
inline constexpr const char* kEraseError = "Erase ERROR !!!";
inline constexpr const char* kPrepareBoot = "Prepare the boot program";
inline constexpr const char* kTransmitBoot = "Transmit the boot program";
inline constexpr const char* kTransmitBootTimeOut = "Transmit the boot program TIME OUT !!!";
inline constexpr const char* kIncompleteBoot = "Incomplete transmitting the boot program !!!";
inline constexpr const char* kChangeBitRate = "Change the BitRate";
inline constexpr const char* kIllegalFirmware = "Illegal the Firmware";
inline constexpr const char* kPrepareFirmware = "Prepare the Firmware";
inline constexpr const char* kChanged115k = "Changed the BitRate to 115kbps";
inline constexpr const char* kIncompleteFirmware = "Incomplete preparing the Firmware !!!";
inline constexpr const char* kWriteAdrs = "Write adrs ";
inline constexpr const char* kSkipAdrs = "Skip adrs ";
inline constexpr const char* kWriteError = "Write ERROR !!!";
inline constexpr const char* kWriteTimeOut = "Write TIME OUT !!!";
inline constexpr const char* kComplete = "Writing complete. %s - %s";
inline constexpr const char* kSuspended = "!!! Writing was SUSPENDED !!! %s - %s";
// Followed by the port's name.
inline constexpr const char* kPortLost = "Port lost: ";
}  // namespace texts

class WriteSequence {
 public:
  // The block walk covers the flash the firmware image is loaded for.
  static constexpr uint32_t kFlashEnd = static_cast<uint32_t>(kFlashSize);
  static constexpr int kBlockSize = 128;
  static constexpr int kPacketSize = 133;

  WriteSequence(WriteView& view, WritePort& port, WriteClock& clock, platform::MessageQueue& queue,
                ByteStream& bootStream, ByteStream& echoStream, ByteStream& motStream);
  ~WriteSequence();
  WriteSequence(const WriteSequence&) = delete;
  WriteSequence& operator=(const WriteSequence&) = delete;

  void ButtonStartClick();
  void ButtonAbortClick();
  void WriteStep();
  // `lineError`: the byte came in with a framing error, a parity error or a break
  // (CE_FRAME, CE_RXPARITY or CE_BREAK among the bits of its receive).
  void HandleByte(uint8_t b, bool lineError = false);
  // The port's device went away (the window's hang-up handler): a run ends at
  // once with the failure ending; nothing happens between runs.
  void PortLost();

  int WriteState() const { return WriteState_; }
  bool AbortRequest() const { return AbortRequest_; }
  const std::string& StartTime() const { return StartTime_; }
  bool Running() const { return running_; }
  WritePhase Phase() const { return phase_; }
  // How the last run ended; empty before the first ending.
  const std::optional<WriteEnding>& LastEnding() const { return lastEnding_; }
  // The phase of a run in `state`.
  static WritePhase PhaseOf(int state);
  void SetObserver(WriteObserver* observer) { observer_ = observer; }

  // The rate of the chip's boot mode: 19200, or 9600 for boards clocked too slowly to
  // lock at 19200. The line goes back to it after a failure or a stop as well.
  static constexpr int kDefaultBootBitRate = 19200;
  int BootBitRate() const { return bootBitRate_; }
  void SetBootBitRate(int rate) { bootBitRate_ = rate; }
  // The rate from state 40 on, which the user's boot program sets: 115200 unless a board's
  // clock is too far from it. Block limits stay; the end wait and the early-answer rule
  // follow the packet's wire time at this rate.
  static constexpr int kDefaultFirmwareBitRate = 115200;
  int FirmwareBitRate() const { return firmwareBitRate_; }
  void SetFirmwareBitRate(int rate) { firmwareBitRate_ = rate; }
  // Off (the window): no answer to 0x00 within 10 s fails the run. On: 0x00 goes out
  // every 500 ms until a board is heard, for a station that waits for its next board;
  // from the board's first byte the 10 s limit holds.
  bool WaitForBoard() const { return waitForBoard_; }
  // A byte came while the run waited for a board (this run).
  bool BoardHeard() const { return boardHeard_; }
  void SetWaitForBoard(bool wait) { waitForBoard_ = wait; }
  // Stray answers of the current or last run's block walk (see StrayAnswer).
  int EarlyAnswers() const { return earlyAnswers_; }
  int SurplusAnswers() const { return surplusAnswers_; }

  // Steps posted and not yet run, and the most there ever were.
  int StepsInFlight() const { return stepsInFlight_; }
  int MaxStepsInFlight() const { return maxStepsInFlight_; }

  // A block of erased flash, every byte 0xFF, is not sent: the erase left it so.
  static bool BlankBlock(const uint8_t* data);

  // Packet for the block at `address`: 3 address bytes, the data, the checksum.
  // Returns true when the block is not blank (it must be written).
  static bool BuildPacket(uint32_t address, const uint8_t* data,
                          std::array<uint8_t, kPacketSize>& packet);

 private:
  // How a failure is shown: a beep, its message in a box, its message on the status line.
  enum class Show { Beep, Box, Status };
  // Ends the run failed, showing it in the order of `steps`.
  void FailWrite(WriteFailure failure, std::initializer_list<Show> steps);
  // The run goes idle (state 999) and its ending is told.
  void EndRun(WriteEnding ending);
  void UpdatePhase();
  void PostStep();
  // A waiting state checking again once `dueInMs` have passed on the clock, or
  // sooner when something else arrives in the queue.
  void PostPollStep(uint32_t dueInMs);
  void Post(bool poll, uint32_t dueInMs);
  void SetWriteState(int state);
  uint32_t Elapsed(uint32_t since) { return clock_.Tick() - since; }
  // Milliseconds until more than `limit` have passed since `since` (0 once they have):
  // the first moment a check of that limit can come out differently.
  uint32_t UntilPassed(uint32_t since, uint32_t limit);
  void EndButtons();
  void BootModeLine();
  // Back to the boot-mode settings, unless the device is gone.
  void ResetLine();
  std::string PortLostText();
  void HandleStrayAnswer(uint8_t b, bool early);
  uint32_t LateAnswerMs() const;
  // Whether the walk must still wait after its last block for an answer that comes late.
  bool LateAnswerDue();
  uint32_t UntilNoLateAnswer();
  // Less than the time `count` characters take on the wire at the boot-mode (or the
  // block walk's) settings since the write that sent them began: nothing can have
  // answered or echoed them yet.
  bool TooSoon(uint32_t writeTick, int count, bool blockWalk);
  // Wire time of one packet at `rate`, 8N1.
  static uint32_t PacketWireMs(int rate);
  std::string StartEndText(const char* format);

  void StepBootMode();
  void StepSendAdjust();
  void StepWaitAdjust();
  void StepSendErase();
  void StepWaitErase();
  void StepPrepareBoot();
  void StepSendBoot();
  void StepWaitEcho();
  void StepWaitStart();
  void StepChangeBitRate();
  void StepPrepareFirmware();
  void StepSendReady();
  void StepWaitReady();
  void StepBlock();
  void StepWaitBlock();
  void StepComplete();
  void StepSuspend();

  WriteView& view_;
  WritePort& port_;
  WriteClock& clock_;
  platform::MessageQueue& queue_;
  ByteStream& BootStream_;
  ByteStream& EchoStream_;
  ByteStream& MotStream_;
  WriteObserver* observer_ = nullptr;

  int WriteState_ = 0;
  bool AbortRequest_ = false;
  uint32_t StartTick_ = 0;
  uint32_t SendTick_ = 0;
  uint32_t bootWriteTick_ = 0;  // just before the boot program was handed to the port
  std::string StartTime_;
  std::array<uint8_t, kPacketSize> SendBuf_{};
  uint8_t EchoByte_ = 0;
  uint32_t blockAddress_ = 0;
  bool running_ = false;
  WritePhase phase_ = WritePhase::Idle;
  std::optional<WriteEnding> lastEnding_;
  int bootBitRate_ = kDefaultBootBitRate;
  int firmwareBitRate_ = kDefaultFirmwareBitRate;
  bool waitForBoard_ = false;
  bool boardHeard_ = false;
  // The last block whose answer was taken, once there is one.
  bool answered_ = false;
  uint32_t answeredAddress_ = 0;
  uint32_t answerTick_ = 0;
  uint32_t longestAnswerMs_ = 0;  // from handing a packet over to taking its answer
  // What the block's limit counts from: its packet's leaving the port, or the end of a
  // time the engine itself was held up.
  uint32_t blockTick_ = 0;
  bool blockInPort_ = false;          // the last check found the packet still in the port
  std::optional<uint32_t> blockDue_;  // when the block's resting check is due
  int earlyAnswers_ = 0;
  int surplusAnswers_ = 0;

  int stepsInFlight_ = 0;
  int maxStepsInFlight_ = 0;
  // Steps still queued when the engine goes away must find nothing to run.
  std::shared_ptr<WriteSequence*> self_;
};

}  // namespace tolvane
