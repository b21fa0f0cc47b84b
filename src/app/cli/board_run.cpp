#include "app/cli/board_run.h"

#include <optional>
#include <sstream>
#include <utility>

#include "app/cli/adapter_note.h"
#include "app/cli/inspect.h"
#include "app/cli/port_open.h"
#include "app/cli/run_clock.h"
#include "platform/interrupt.h"
#include "platform/serial.h"

namespace tolvane::cli {

using platform::InterruptCount;
using platform::InterruptExitCode;
using platform::InterruptName;

namespace {

// Steps still queued after an ending find the idle state and end there; a station
// lets them before it starts the next board, so no stray chain carries over.
constexpr uint32_t kDrainMs = 1000;
// How often a fixture's board-present line is looked at.
constexpr uint32_t kModemLookMs = 20;

// Runs `steps` on the form's open port with `clock` and reports it as the `when`
// ("before", "after") event. Nothing when there are none. False, with the failure
// shown, when the port refused a line. A stop request ends its waits at once.
bool RunControlLines(TForm1& form, WriteClock& clock, const char* when,
                     const std::vector<ControlStep>& steps, WriteTracker& tracker) {
  if (steps.empty()) return true;
  CommXControlLines lines(form.CommX1());
  const ControlRun run =
      RunControlSequence(steps, lines, clock, [] { return InterruptCount() > 0; });
  tracker.ControlLines(when, run);
  if (run.ok) return true;
  tracker.Exception(std::string("--") + when + " " + run.failure);
  return false;
}

// After a run's blocks: the note when the USB adapter, not the line, set their pace.
void NoteAdapterLatency(WriteTracker& tracker, const std::string& port, int firmwareBitRate) {
#ifdef _WIN32
  constexpr NoteSystem kSystem = NoteSystem::Windows;
#else
  constexpr NoteSystem kSystem = NoteSystem::Linux;
#endif
  const auto note = AdapterLatencyNote(tracker.RoundTripsMs(), PacketWireMs(firmwareBitRate),
                                       kSystem, UsbSerialTty(DeviceOf(port)));
  if (note) tracker.Note(note->text);
}

void Copy(const ByteStream& from, ByteStream& to) {
  to.Clear();
  to.Write(from.Bytes().data(), from.Size());
  to.SetPosition(0);
}

}  // namespace

std::string StoppedBeforeWriteText() {
  return std::string("stopped by ") + InterruptName() + " before the write started";
}

// ---- EnterGate ----

uint64_t EnterGate::Begin() {
  std::lock_guard lock(mutex_);
  ++waiting_;
  fresh_ = true;
  return presses_;
}

bool EnterGate::PressedSince(uint64_t presses) {
  std::lock_guard lock(mutex_);
  return presses_ != presses;
}

void EnterGate::End() {
  std::lock_guard lock(mutex_);
  --waiting_;
}

bool EnterGate::Waiting() {
  std::lock_guard lock(mutex_);
  return waiting_ > 0;
}

bool EnterGate::TakeFresh() {
  std::lock_guard lock(mutex_);
  return std::exchange(fresh_, false);
}

void EnterGate::Press() {
  std::lock_guard lock(mutex_);
  ++presses_;
}

// ---- BoardRun ----

BoardRun::BoardRun(const WriteArgs& args, const Images& images, std::string port,
                   WriteTracker& tracker, BoardLog* log, BoardRunHooks hooks)
    : args_(args),
      images_(images),
      port_(std::move(port)),
      tracker_(tracker),
      log_(log),
      hooks_(std::move(hooks)),
      view_(tracker, args.cpu.index),
      clock_(hooks_.makeClock ? hooks_.makeClock() : std::make_unique<SystemWriteClock>()),
      queue_(*clock_),
      form_(view_, queue_, *clock_) {
  form_.Sequence().SetBootBitRate(args.bootRate);
  form_.Sequence().SetFirmwareBitRate(args.firmwareRate);
  form_.Sequence().SetWaitForBoard(args.repeat);
}

int BoardRun::Run() {
  totals_.port = port_;
  if (const auto problem = OpenPort(form_, port_, echo_.Maker(hooks_.openPort))) {
    tracker_.Exception(*problem);
    totals_.last = tracker_.FinishUnstarted(*problem);
    totals_.ran = true;
    // Every port's run ends with its result object, this one too.
    if (args_.json && !args_.repeat && hooks_.board) hooks_.board({1, totals_.last, 0, 0, 1});
    Close();
    return kExitPort;
  }
  // Opening lets the stop requests in again; on a worker they belong to the main thread.
  std::optional<platform::WorkersIgnoreInterrupts> quiet;
  if (hooks_.worker) quiet.emplace();
  // As the "...." buttons would have loaded them (FormCreate starts the streams empty).
  Copy(images_.boot, form_.BootStream());
  Copy(images_.echo, form_.EchoStream());
  Copy(images_.mot, form_.MotStream());
  if (args_.monitor) {
    view_.SetCheckBoxSpeedUpChecked(false);
    form_.CheckBoxSpeedUpClick();
  }
  tracker_.SetBlocksToWrite(DescribeFirmware(images_.mot).blocks);
  form_.Sequence().SetObserver(&tracker_);
  for (bool first = true;; first = false) {
    if (args_.repeat && !AwaitBoard(first)) break;
    if (!RunBoard()) break;
    queue_.RunUntil([&] { return form_.Sequence().StepsInFlight() == 0; }, kDrainMs);
  }
  form_.Sequence().SetObserver(nullptr);
  Close();
  return status_;
}

void BoardRun::RunWhile(const std::function<bool()>& waiting, uint32_t lookEveryMs) {
  const auto done = [&] { return InterruptCount() > 0 || !waiting(); };
  while (!queue_.RunUntil(done, kRunSliceMs, lookEveryMs)) {
  }
}

bool BoardRun::AwaitBoard(bool first) {
  const NextBoard& next = args_.nextBoard;
  if (next.kind == NextBoard::Kind::Enter) {
    if (first) return true;  // the command was started with the board in place
    const uint64_t presses = hooks_.enter->Begin();
    hooks_.prompt("Put the next board in boot mode and press Enter");
    RunWhile([&] { return !hooks_.enter->PressedSince(presses); }, kRunSliceMs);
    hooks_.enter->End();
    return true;
  }
  if (next.kind == NextBoard::Kind::Pause) {
    if (first) return true;
    // On the run's clock, as its other waits.
    const auto ms = static_cast<uint32_t>(next.pauseSeconds * 1000 + 0.5);
    const uint32_t from = clock_->Tick();
    RunWhile([&] { return clock_->Tick() - from < ms; }, kRunSliceMs);
    return true;
  }
  const char* name = next.kind == NextBoard::Kind::Cts   ? "CTS"
                     : next.kind == NextBoard::Kind::Dsr ? "DSR"
                                                         : "DCD";
  const uint32_t bit = next.kind == NextBoard::Kind::Cts   ? platform::kModemCts
                       : next.kind == NextBoard::Kind::Dsr ? platform::kModemDsr
                                                           : platform::kModemDcd;
  bool readable = true;
  const auto present = [&] {
    uint32_t lines = 0;
    readable = readable && form_.CommX1().ModemStatus(lines);
    return (lines & bit) != 0;
  };
  // Board out, then the next one in; the first one only needs to be there. A port
  // that cannot tell is refused before anyone is asked to wait on it.
  const bool in = present();
  bool out = first || !in;
  if (readable && !(out && in)) {
    hooks_.prompt(first ? std::string("Waiting for a board (") + name + ")"
                        : std::string("Take the board out and put the next one in (") + name + ")");
    RunWhile(
        [&] {
          if (!readable) return false;
          if (!out) {
            out = !present();
            return true;
          }
          return !present();
        },
        kModemLookMs);
  }
  if (readable) return true;
  const std::string problem = form_.CommX1().HungUp()
                                  ? texts::kPortLost + form_.CommX1().PortName()
                                  : port_ + " cannot tell its " + name +
                                        " line (--next-board): give a serial port that has one";
  tracker_.Exception(problem);
  const RunSummary s = tracker_.FinishUnstarted(problem);
  if (!totals_.ran) totals_.last = s;
  totals_.ran = true;
  totals_.lastFailure = problem;
  status_ = kExitRunFailed;
  return false;
}

bool BoardRun::RunBoard() {
  const auto stoppedBeforeStart = [&] {
    // Nothing sent: stopped as Stop would have, only sooner.
    const RunSummary s =
        tracker_.FinishUnstarted(StoppedBeforeWriteText(), WriteEnding::Kind::Suspended);
    if (!totals_.ran) totals_.last = s;
    totals_.ran = true;
    stopped_ = true;
    status_ = InterruptExitCode();
    return false;
  };
  if (InterruptCount() > 0) return stoppedBeforeStart();
  const bool linesSet = RunControlLines(form_, *clock_, "before", args_.before, tracker_);
  if (InterruptCount() > 0) {
    tracker_.Interrupted();
    return stoppedBeforeStart();
  }
  if (!linesSet) {
    const RunSummary s = tracker_.FinishUnstarted(tracker_.LastMessage());
    if (!totals_.ran) totals_.last = s;
    totals_.ran = true;
    totals_.lastFailure = s.message;
    status_ = kExitPort;
    return false;
  }
  tracker_.Begin();
  echo_.Reset();
  form_.ButtonStartClick();
  if (!form_.Sequence().Running()) {
    // Start refused: its message has been shown.
    totals_.last = tracker_.Finish();
    totals_.ran = true;
    status_ = kExitUsage;
    return false;
  }
  bool stopped = false;
  while (!tracker_.Ended()) {
    try {
      // The run's end comes through the queue; only Ctrl-C needs looking for, once a slice.
      queue_.RunUntil([&] { return tracker_.Ended() || (!stopped && InterruptCount() > 0); },
                      kRunSliceMs, kRunSliceMs);
    } catch (const std::exception& e) {
      // As the window's default exception display: shown, and the port goes on.
      tracker_.Exception(e.what());
    }
    if (!stopped && InterruptCount() > 0) {
      stopped = true;
      tracker_.Interrupted();
      form_.ButtonAbortClick();
    }
    tracker_.Poll();
  }
  RunControlLines(form_, *clock_, "after", args_.after, tracker_);
  NoteAdapterLatency(tracker_, port_, args_.firmwareRate);
  if (const auto& ending = form_.Sequence().LastEnding();
      ending && ending->kind == WriteEnding::Kind::Failed && echo_.Echoes()) {
    tracker_.Note(kEchoText);
  }
  // The result is told once the board's log line is in, or known to be lost.
  RunSummary s;
  if (const auto& ending = form_.Sequence().LastEnding();
      InterruptCount() > 0 && !args_.after.empty() &&
      !(ending && ending->kind == WriteEnding::Kind::Suspended)) {
    // Stopped once the write had ended (while the --after steps ran, or just before
    // them): the run is over, but the command was stopped, and its result says so as
    // its exit status does.
    if (!stopped) tracker_.Interrupted();
    stopped = true;
    s = tracker_.SettleUnstarted(std::string("stopped by ") + InterruptName() +
                                     " during the --after steps; the write had ended: " +
                                     (ending ? ending->text : std::string()),
                                 WriteEnding::Kind::Suspended);
  } else {
    s = tracker_.Settle();
  }
  stopped_ = stopped;
  // A station stopped while it waited for its next board has no board to tell of; one
  // that answered without locking is a board that failed.
  const bool heard = tracker_.Touched() || form_.Sequence().BoardHeard();
  if (!args_.repeat || heard) {
    const double seconds =
        args_.repeat && tracker_.Touched() ? tracker_.SecondsSinceTouch() : s.seconds;
    BoardResult board{++board_, s, seconds};
    // The counts are of what the chips did.
    ++(s.result == WriteEnding::Kind::Complete ? totals_.written : totals_.failed);
    board.written = totals_.written;
    board.failed = totals_.failed;
    if (std::string why; log_ != nullptr && !log_->Add(LocalDateTime(), port_, board, &why)) {
      LoseLog(board.summary, why);
      s = board.summary;
    }
    totals_.last = s;
    totals_.seconds = board.seconds;
    if (s.result != WriteEnding::Kind::Complete) totals_.lastFailure = s.message;
    if (hooks_.board) hooks_.board(board);
  } else if (!totals_.ran) {
    totals_.last = s;
  }
  tracker_.Report(s);
  switch (s.result) {
    case WriteEnding::Kind::Complete:
      status_ = kExitOk;
      break;
    case WriteEnding::Kind::Suspended:
      status_ = stopped ? InterruptExitCode() : kExitRunFailed;
      break;
    case WriteEnding::Kind::Failed:
      status_ = kExitRunFailed;
      break;
  }
  totals_.ran = true;
  if (stopped || !args_.repeat) return false;
  // A port that has gone or fails on its own would fail every board at once.
  const auto& ending = form_.Sequence().LastEnding();
  return !(
      ending && ending->kind == WriteEnding::Kind::Failed &&
      (ending->failure == WriteFailure::PortLost || ending->failure == WriteFailure::PortError));
}

void BoardRun::Close() {
  // Closes the port after the result is out; a failure here is shown, the result stands.
  try {
    form_.FormDestroy();
  } catch (const std::exception& e) {
    hooks_.say(e.what());
  }
}

}  // namespace tolvane::cli
