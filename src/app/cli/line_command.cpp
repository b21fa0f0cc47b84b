// `write` on several ports at once, or board after board (--repeat): the files are
// loaded once, then each port runs the window's logic on a thread of its own, with its
// own port component, queue and clock, so nothing one port does can hold up another.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include "app/cli/cli.h"
#include "app/cli/console_view.h"
#include "app/cli/inspect.h"
#include "app/cli/line_output.h"
#include "app/cli/load_check.h"
#include "app/cli/write_parts.h"
#include "app/cli/write_report.h"
#include "platform/interrupt.h"
#include "platform/message_queue.h"
#include "platform/serial.h"
#include "window/Unit1.h"

namespace tolvane::cli {

using platform::InterruptCount;
using platform::InterruptExitCode;
using platform::InterruptName;

namespace {

// How long a port's loop runs messages before it looks at Ctrl-C and the clock again.
constexpr uint32_t kSliceMs = 100;
// Steps still queued after an ending find the idle state and end there; a station
// lets them before it starts the next board, so no stray chain carries over.
constexpr uint32_t kDrainMs = 1000;
// How often a fixture's board-present line is looked at.
constexpr uint32_t kModemLookMs = 20;

struct Images {
  ByteStream boot;
  ByteStream echo;
  ByteStream mot;
};

void Copy(const ByteStream& from, ByteStream& to) {
  to.Clear();
  to.Write(from.Bytes().data(), from.Size());
  to.SetPosition(0);
}

// Enter, shared by the ports of a station: one press starts every port that waits
// for it. The main thread reads the keyboard; the ports only look at the count.
class EnterGate {
 public:
  // A port begins to wait; returns the count of presses to wait past.
  uint64_t Begin() {
    std::lock_guard lock(mutex_);
    ++waiting_;
    fresh_ = true;
    return presses_;
  }
  bool PressedSince(uint64_t presses) {
    std::lock_guard lock(mutex_);
    return presses_ != presses;
  }
  void End() {
    std::lock_guard lock(mutex_);
    --waiting_;
  }
  bool Waiting() {
    std::lock_guard lock(mutex_);
    return waiting_ > 0;
  }
  // True once after a port began to wait: what was typed before it is no answer.
  bool TakeFresh() {
    std::lock_guard lock(mutex_);
    return std::exchange(fresh_, false);
  }
  void Press() {
    std::lock_guard lock(mutex_);
    ++presses_;
  }

 private:
  std::mutex mutex_;
  int waiting_ = 0;
  bool fresh_ = false;
  uint64_t presses_ = 0;
};

struct PortJob {
  std::size_t index = 0;
  std::string port;
  PortTotals totals;
  bool stopped = false;  // ended by a stop request
};

class PortRunner {
 public:
  PortRunner(const WriteArgs& args, const Images& images, LineOutput& line, BoardLog* log,
             EnterGate& enter, PortJob& job)
      : args_(args),
        line_(line),
        log_(log),
        enter_(enter),
        job_(job),
        images_(images),
        output_(line, job.index, args.repeat, SteadySeconds),
        tracker_(output_, SteadySeconds, LocalDateTime),
        view_(tracker_, args.cpuIndex),
        clock_(MakeWriteClock(nullptr)),
        form_(view_, queue_, *clock_) {
    form_.Sequence().SetBootBitRate(args.bootRate);
    form_.Sequence().SetWaitForBoard(args.repeat);
  }

  void Run();

 private:
  // One board; false when the port can take no more.
  bool RunBoard();
  // Until the next board is in place (or a stop is asked for); false when the port
  // cannot tell.
  bool AwaitBoard(bool first);
  // Runs the port's messages while `waiting` holds and no stop is asked for.
  void RunWhile(const std::function<bool()>& waiting, uint32_t lookEveryMs);
  void Close();

  const WriteArgs& args_;
  LineOutput& line_;
  BoardLog* log_;
  EnterGate& enter_;
  PortJob& job_;
  const Images& images_;
  PortOutput output_;
  WriteTracker tracker_;
  ConsoleView view_;
  platform::PlainMessageQueue queue_;
  std::unique_ptr<WriteClock> clock_;
  TForm1 form_;
  int board_ = 0;
};

void PortRunner::Run() {
  job_.totals.port = job_.port;
  if (const auto problem = OpenPort(form_, job_.port)) {
    tracker_.Exception(*problem);
    job_.totals.last = tracker_.FinishUnstarted(*problem);
    job_.totals.ran = true;
    // Every port's run ends with its result object, this one too.
    if (args_.json && !args_.repeat) line_.Board(job_.index, {1, job_.totals.last, 0, 0, 1});
    Close();
    return;
  }
  // Opening lets the stop requests in again; they belong to the main thread.
  platform::WorkersIgnoreInterrupts quiet;
  // As the "...." buttons would have loaded them (FormCreate starts the streams empty).
  Copy(images_.boot, form_.BootStream());
  Copy(images_.echo, form_.EchoStream());
  Copy(images_.mot, form_.MotStream());
  if (args_.monitor) {
    view_.SetCheckBoxSpeedUpChecked(false);
    form_.CheckBoxSpeedUpClick();
  }
  form_.Sequence().SetObserver(&tracker_);
  for (bool first = true;; first = false) {
    if (args_.repeat && !AwaitBoard(first)) break;
    if (!RunBoard()) break;
    queue_.RunUntil([&] { return form_.Sequence().StepsInFlight() == 0; }, kDrainMs);
  }
  form_.Sequence().SetObserver(nullptr);
  Close();
}

void PortRunner::RunWhile(const std::function<bool()>& waiting, uint32_t lookEveryMs) {
  const auto done = [&] { return InterruptCount() > 0 || !waiting(); };
  while (!queue_.RunUntil(done, kSliceMs, lookEveryMs)) {
  }
}

bool PortRunner::AwaitBoard(bool first) {
  const NextBoard& next = args_.nextBoard;
  if (next.kind == NextBoard::Kind::Enter) {
    if (first) return true;  // the command was started with the board in place
    const uint64_t presses = enter_.Begin();
    line_.Prompt(job_.index, "Put the next board in boot mode and press Enter");
    RunWhile([&] { return !enter_.PressedSince(presses); }, kSliceMs);
    enter_.End();
    return true;
  }
  if (next.kind == NextBoard::Kind::Pause) {
    if (first) return true;
    const double until = SteadySeconds() + next.pauseSeconds;
    RunWhile([&] { return SteadySeconds() < until; }, kSliceMs);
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
  // Board out, then the next one in; the first one only needs to be there.
  bool out = first || !present();
  if (readable && !(out && present())) {
    line_.Prompt(job_.index,
                 first ? std::string("Waiting for a board (") + name + ")"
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
                                  : job_.port + " cannot tell its " + name +
                                        " line (--next-board): give a serial port that has one";
  tracker_.Exception(problem);
  const RunSummary s = tracker_.FinishUnstarted(problem);
  if (!job_.totals.ran) job_.totals.last = s;
  job_.totals.ran = true;
  job_.totals.lastFailure = problem;
  return false;
}

bool PortRunner::RunBoard() {
  PortTotals& totals = job_.totals;
  if (InterruptCount() > 0) {
    // Nothing sent: stopped as Stop would have, only sooner.
    const RunSummary s = tracker_.FinishUnstarted(
        std::string("stopped by ") + InterruptName() + " before the write started",
        RunResult::Suspended);
    if (!totals.ran) totals.last = s;
    totals.ran = true;
    job_.stopped = true;
    return false;
  }
  if (!RunControlLines(form_, *clock_, "before", args_.before, tracker_)) {
    const RunSummary s = tracker_.FinishUnstarted(tracker_.LastMessage());
    if (!totals.ran) totals.last = s;
    totals.ran = true;
    totals.lastFailure = s.message;
    return false;
  }
  output_.Begin();
  tracker_.Begin();
  form_.ButtonStartClick();
  if (!form_.Sequence().Running()) {
    totals.last = tracker_.Finish();
    totals.ran = true;
    return false;
  }
  bool stopped = false;
  while (!tracker_.Ended()) {
    try {
      queue_.RunUntil([&] { return tracker_.Ended() || (!stopped && InterruptCount() > 0); },
                      kSliceMs, kSliceMs);
    } catch (const std::exception& e) {
      // As the window's default exception display: shown, and the port goes on.
      tracker_.Exception(e.what());
    }
    if (!stopped && InterruptCount() > 0) {
      stopped = true;
      form_.ButtonAbortClick();
    }
    tracker_.Poll();
  }
  RunControlLines(form_, *clock_, "after", args_.after, tracker_);
  NoteAdapterLatency(tracker_, job_.port);
  const RunSummary s = tracker_.Finish();
  job_.stopped = stopped;
  // A station stopped while it waited for its next board has no board to tell of; one
  // that answered without locking is a board that failed.
  const bool heard = output_.Touched() || form_.Sequence().BoardHeard();
  if (!args_.repeat || heard) {
    const double seconds = !args_.repeat       ? s.seconds
                           : output_.Touched() ? output_.SecondsSinceTouch()
                                               : s.seconds;
    BoardResult board{++board_, s, seconds};
    ++(s.result == RunResult::Complete ? totals.written : totals.failed);
    board.written = totals.written;
    board.failed = totals.failed;
    totals.last = s;
    totals.seconds = board.seconds;
    if (s.result != RunResult::Complete) totals.lastFailure = s.message;
    line_.Board(job_.index, board);
    if (std::string why; log_ != nullptr && !log_->Add(LocalDateTime(), job_.port, board, &why)) {
      line_.Message(job_.index, why);
    }
  } else if (!totals.ran) {
    totals.last = s;
  }
  totals.ran = true;
  if (stopped || !args_.repeat) return false;
  // A port that has gone or fails on its own would fail every board at once.
  const auto& ending = form_.Sequence().LastEnding();
  return !(
      ending && ending->kind == WriteEnding::Kind::Failed &&
      (ending->failure == WriteFailure::PortLost || ending->failure == WriteFailure::PortError));
}

void PortRunner::Close() {
  std::ostringstream err;
  CloseForm(form_, err);
  if (!err.str().empty()) line_.Message(job_.index, err.str());
}

// Loads the files once, as the window's "...." buttons do; reported as a single
// write reports it. Returns the exit status when the line cannot start.
std::optional<int> Load(const WriteArgs& args, WriteTracker& tracker, Images& images) {
  ConsoleView view(tracker, args.cpuIndex);
  view.SetBootFileName(args.boot);
  view.SetMotFileName(args.firmware);
  platform::PlainMessageQueue queue;
  SystemWriteClock clock;
  TForm1 form(view, queue, clock);
  form.RadioGroup1Click();
  const std::optional<std::string> bootProblem =
      LoadBoot(form, args.boot, args.cpuIndex, args.skipOutside, tracker);
  const std::optional<std::string> motProblem =
      LoadFirmware(form, args.firmware, args.skipOutside, tracker);
  std::ostringstream ignored;  // the port was never opened
  if (bootProblem || motProblem) {
    tracker.FinishUnstarted(motProblem ? *motProblem : *bootProblem);
    CloseForm(form, ignored);
    return kExitUsage;
  }
  Copy(form.BootStream(), images.boot);
  Copy(form.EchoStream(), images.echo);
  Copy(form.MotStream(), images.mot);
  CloseForm(form, ignored);
  return std::nullopt;
}

}  // namespace

int RunLine(const WriteArgs& args, Io& io) {
  std::unique_ptr<RunOutput> loadOutput;
  if (args.json) {
    loadOutput = std::make_unique<JsonOutput>(io.out, io.err);
  } else {
    loadOutput = std::make_unique<HumanOutput>(io.out, io.err, io.errTerminal);
  }
  WriteTracker loadTracker(*loadOutput, SteadySeconds, LocalDateTime);
  std::unique_ptr<BoardLog> log;
  if (args.log) {
    std::string problem;
    log = BoardLog::Open(*args.log, problem);
    if (!log) {
      loadTracker.FinishUnstarted(problem);
      return kExitUsage;
    }
  }
  Images images;
  if (const auto status = Load(args, loadTracker, images)) return *status;
  if (InterruptCount() > 0) {
    loadTracker.FinishUnstarted(
        std::string("stopped by ") + InterruptName() + " before the write started",
        RunResult::Suspended);
    return InterruptExitCode();
  }
  if (log) {
    log->DescribeImages(images.mot, images.boot, args.cpuIndex);
  }

  MakeWriteClock(&io.err);  // says so when time is scaled for a test
  LineOutput line(io.out, io.err, {args.json, args.repeat, io.errTerminal}, args.ports,
                  SteadySeconds);
  std::vector<PortJob> jobs(args.ports.size());
  EnterGate enter;
  std::mutex mutex;
  std::condition_variable done;
  std::size_t running = jobs.size();
  std::vector<std::thread> threads;
  {
    // The stop requests stay with this thread, which tells the ports through the count.
    platform::WorkersIgnoreInterrupts quiet;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      jobs[i].index = i;
      jobs[i].port = args.ports[i];
      threads.emplace_back([&, i] {
        try {
          PortRunner runner(args, images, line, log.get(), enter, jobs[i]);
          runner.Run();
        } catch (const std::exception& e) {
          line.Message(i, e.what());
          jobs[i].totals.port = jobs[i].port;
          jobs[i].totals.ran = true;
          jobs[i].totals.last.result = RunResult::Failed;
          jobs[i].totals.last.message = e.what();
        }
        std::lock_guard lock(mutex);
        --running;
        done.notify_all();
      });
    }
  }
  bool told = false;
  const auto finished = [&] {
    std::lock_guard lock(mutex);
    return running == 0;
  };
  while (!finished()) {
    if (io.keyboard != nullptr && enter.Waiting()) {
      if (enter.TakeFresh()) io.keyboard->Drop();
      if (io.keyboard->Enter(kSliceMs)) enter.Press();
    } else {
      std::unique_lock lock(mutex);
      done.wait_for(lock, std::chrono::milliseconds(kSliceMs), [&] { return running == 0; });
    }
    if (!told && InterruptCount() > 0) {
      told = true;
      line.Interrupted();
    }
  }
  for (std::thread& t : threads) t.join();

  std::vector<PortTotals> totals;
  bool stopped = InterruptCount() > 0;
  int complete = 0;
  int written = 0;
  int failed = 0;
  for (const PortJob& job : jobs) {
    totals.push_back(job.totals);
    stopped = stopped || job.stopped;
    complete += job.totals.ran && job.totals.last.result == RunResult::Complete;
    written += job.totals.written;
    failed += job.totals.failed;
  }
  const int ports = static_cast<int>(jobs.size());
  RunResult result = RunResult::Failed;
  std::string message;
  if (args.repeat) {
    message = std::to_string(written) + " boards written, " + std::to_string(failed) + " failed";
    if (stopped) {
      result = RunResult::Suspended;
      message = std::string("stopped by ") + InterruptName() + ": " + message;
    }
  } else if (stopped) {
    result = RunResult::Suspended;
    message = std::string("stopped by ") + InterruptName() + ": " + std::to_string(complete) +
              " of " + std::to_string(ports) + " ports complete";
  } else if (complete == ports) {
    result = RunResult::Complete;
    message = "all " + std::to_string(ports) + " ports complete";
  } else {
    message = std::to_string(ports - complete) + " of " + std::to_string(ports) + " ports failed";
  }
  line.Finish(totals, result, message);
  int status = kExitRunFailed;
  switch (result) {
    case RunResult::Complete:
      status = kExitOk;
      break;
    case RunResult::Suspended:
      status = InterruptExitCode();
      break;
    case RunResult::Failed:
      break;
  }
  return log ? LogChecked(*log, status, io.err) : status;
}

}  // namespace tolvane::cli
