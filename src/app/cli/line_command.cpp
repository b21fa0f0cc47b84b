// `write` on several ports at once, or board after board (--repeat): the files are
// loaded once, then each port runs the window's logic on a thread of its own, with its
// own port component, queue and clock, so nothing one port does can hold up another.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/cli/cli.h"
#include "app/cli/console_view.h"
#include "app/cli/inspect.h"
#include "app/cli/line_output.h"
#include "app/cli/load_check.h"
#include "app/cli/write_parts.h"
#include "app/cli/write_report.h"
#include "platform/interrupt.h"
#include "platform/message_queue.h"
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

struct PortJob {
  std::size_t index = 0;
  std::string port;
  PortTotals totals;
  bool stopped = false;  // ended by a stop request
};

class PortRunner {
 public:
  PortRunner(const WriteArgs& args, const Images& images, LineOutput& line, BoardLog* log,
             PortJob& job)
      : args_(args),
        line_(line),
        log_(log),
        job_(job),
        images_(images),
        output_(line, job.index, args.repeat, SteadySeconds),
        tracker_(output_, SteadySeconds, LocalDateTime),
        view_(tracker_, args.cpuIndex),
        form_(view_, queue_, clock_) {
    form_.Sequence().SetBootBitRate(args.bootRate);
    form_.Sequence().SetWaitForBoard(args.repeat);
  }

  void Run();

 private:
  // One board; false when the port can take no more.
  bool RunBoard();
  void Close();

  const WriteArgs& args_;
  LineOutput& line_;
  BoardLog* log_;
  PortJob& job_;
  const Images& images_;
  PortOutput output_;
  WriteTracker tracker_;
  ConsoleView view_;
  platform::PlainMessageQueue queue_;
  SystemWriteClock clock_;
  TForm1 form_;
  int board_ = 0;
};

void PortRunner::Run() {
  job_.totals.port = job_.port;
  if (const auto problem = OpenPort(form_, job_.port)) {
    tracker_.Exception(*problem);
    job_.totals.last = tracker_.FinishUnstarted(*problem);
    job_.totals.ran = true;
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
  while (RunBoard()) {
    queue_.RunUntil([&] { return form_.Sequence().StepsInFlight() == 0; }, kDrainMs);
  }
  form_.Sequence().SetObserver(nullptr);
  Close();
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
  const RunSummary s = tracker_.Finish();
  job_.stopped = stopped;
  // A station stopped while it waited for its next board has no board to tell of.
  if (!args_.repeat || output_.Touched()) {
    BoardResult board{++board_, s, args_.repeat ? output_.SecondsSinceTouch() : s.seconds};
    ++(s.result == RunResult::Complete ? totals.written : totals.failed);
    board.written = totals.written;
    board.failed = totals.failed;
    totals.last = s;
    totals.seconds = board.seconds;
    if (s.result != RunResult::Complete) totals.lastFailure = s.message;
    line_.Board(job_.index, board);
    if (log_ != nullptr && !log_->Add(LocalDateTime(), job_.port, board)) {
      line_.Message(job_.index, "cannot write the log " + *args_.log);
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
  const std::optional<std::string> bootProblem = LoadBoot(form, args.boot, args.cpuIndex, args.skipOutside, tracker);
  const std::optional<std::string> motProblem = LoadFirmware(form, args.firmware, args.skipOutside, tracker);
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
    log->SetImages(DescribeFirmware(images.mot).crc32,
                   DescribeBoot(images.boot, args.cpuIndex).crc32);
  }

  LineOutput line(io.out, io.err, {args.json, args.repeat, io.errTerminal}, args.ports,
                  SteadySeconds);
  std::vector<PortJob> jobs(args.ports.size());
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
          PortRunner runner(args, images, line, log.get(), jobs[i]);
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
  {
    std::unique_lock lock(mutex);
    while (
        !done.wait_for(lock, std::chrono::milliseconds(kSliceMs), [&] { return running == 0; })) {
      if (!told && InterruptCount() > 0) {
        told = true;
        line.Interrupted();
      }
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
  switch (result) {
    case RunResult::Complete:
      return kExitOk;
    case RunResult::Suspended:
      return InterruptExitCode();
    case RunResult::Failed:
      break;
  }
  return kExitRunFailed;
}

}  // namespace tolvane::cli
