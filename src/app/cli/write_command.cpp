// `write`: the window's logic behind a console view, driven from the command line.

#include <cstdio>
#include <memory>

#include "app/cli/cli.h"
#include "app/cli/console_view.h"
#include "app/cli/inspect.h"
#include "app/cli/line_output.h"
#include "app/cli/load_check.h"
#include "app/cli/terminal.h"
#include "app/cli/terminal_text.h"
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

// How long the loop runs messages before it looks at Ctrl-C and the clock again.
constexpr uint32_t kSliceMs = 100;

std::unique_ptr<RunOutput> MakeOutput(const WriteArgs& args, Io& io) {
  if (args.json) return std::make_unique<JsonOutput>(io.out, io.err);
  return std::make_unique<HumanOutput>(io.out, io.err, io.errTerminal);
}

int Write(const WriteArgs& args, Io& io, WriteTracker& tracker, BoardLog* log) {
  const std::string& port = args.ports.front();
  ConsoleView view(tracker, args.cpuIndex);
  view.SetBootFileName(args.boot);
  view.SetMotFileName(args.firmware);

  platform::PlainMessageQueue queue;
  std::unique_ptr<WriteClock> clock = std::make_unique<SystemWriteClock>();
  if (const auto scale = TestTimeScale()) {
    // Said aloud, so that the variable left set by mistake is seen at once.
    io.err << "tolvane-cli: time runs " << *scale
           << " times as fast (TOLVANE_TEST_TIME_SCALE): for tests against a simulated chip\n";
    clock = std::make_unique<ScaledWriteClock>(*scale);
  }
  TForm1 form(view, queue, *clock);
  form.Sequence().SetBootBitRate(args.bootRate);
  // The window opens its port before any file is chosen; a port that will not open is
  // reported once the files are known to be good, so a wrong file name is found
  // without a board attached.
  const std::optional<std::string> portError = OpenPort(form, port);
  if (args.monitor) {
    view.SetCheckBoxSpeedUpChecked(false);
    form.CheckBoxSpeedUpClick();
  }

  const std::optional<std::string> bootProblem = LoadBoot(form, args.boot, args.cpuIndex, args.skipOutside, tracker);
  const std::optional<std::string> motProblem = LoadFirmware(form, args.firmware, args.skipOutside, tracker);
  if (bootProblem || motProblem) {
    tracker.FinishUnstarted(motProblem ? *motProblem : *bootProblem);
    CloseForm(form, io.err);
    return kExitUsage;
  }
  if (portError) {
    tracker.Exception(*portError);
    tracker.FinishUnstarted(*portError);
    CloseForm(form, io.err);
    return kExitPort;
  }
  if (InterruptCount() > 0) {
    // Nothing has been sent: stopped as Stop would have, only sooner.
    tracker.FinishUnstarted(
        std::string("stopped by ") + InterruptName() + " before the write started",
        RunResult::Suspended);
    CloseForm(form, io.err);
    return InterruptExitCode();
  }

  tracker.SetBlocksToWrite(DescribeFirmware(form.MotStream()).blocks);
  form.Sequence().SetObserver(&tracker);
  tracker.Begin();
  form.ButtonStartClick();
  if (!form.Sequence().Running()) {
    // Start refused: its message has been shown.
    tracker.Finish();
    form.Sequence().SetObserver(nullptr);
    CloseForm(form, io.err);
    return kExitUsage;
  }

  int interruptsSeen = 0;
  bool stopped = false;
  while (!tracker.Ended()) {
    try {
      // The run's end comes through the queue; only Ctrl-C needs looking for, once a slice.
      queue.RunUntil([&] { return tracker.Ended() || InterruptCount() > interruptsSeen; }, kSliceMs,
                     kSliceMs);
    } catch (const std::exception& e) {
      // As the window's default exception display: shown, and the program goes on.
      tracker.Exception(e.what());
    }
    if (InterruptCount() > interruptsSeen) {
      interruptsSeen = InterruptCount();
      if (!stopped) {
        tracker.Interrupted();
        form.ButtonAbortClick();
        stopped = true;
      }
    }
    tracker.Poll();
  }

  const RunSummary summary = tracker.Finish();
  form.Sequence().SetObserver(nullptr);
  CloseForm(form, io.err);
  if (log != nullptr) {
    BoardResult board{1, summary, summary.seconds};
    (summary.result == RunResult::Complete ? board.written : board.failed) = 1;
    log->SetImages(DescribeFirmware(form.MotStream()).crc32,
                   DescribeBoot(form.BootStream(), args.cpuIndex).crc32);
    if (!log->Add(LocalDateTime(), port, board)) {
      io.err << "cannot write the log " << *args.log << '\n';
      io.err.flush();
    }
  }
  switch (summary.result) {
    case RunResult::Complete:
      return kExitOk;
    case RunResult::Suspended:
      return stopped ? InterruptExitCode() : kExitRunFailed;
    case RunResult::Failed:
      break;
  }
  return kExitRunFailed;
}

}  // namespace

int RunWrite(const WriteArgs& args, Io& io) {
  if (args.ports.size() > 1 || args.repeat) return RunLine(args, io);
  const std::unique_ptr<RunOutput> output = MakeOutput(args, io);
  WriteTracker tracker(*output, SteadySeconds, LocalDateTime);
  std::unique_ptr<BoardLog> log;
  if (args.log) {
    std::string problem;
    log = BoardLog::Open(*args.log, problem);
    if (!log) {
      tracker.FinishUnstarted(problem);
      return kExitUsage;
    }
  }
  try {
    return Write(args, io, tracker, log.get());
  } catch (const std::exception& e) {
    // Whatever went wrong, a script reading the JSON still gets its one result.
    if (!tracker.Reported()) {
      tracker.Exception(e.what());
      tracker.FinishUnstarted(e.what());
    } else {
      io.err << TerminalSafe(e.what()) << '\n';
    }
    return kExitRunFailed;
  }
}

}  // namespace tolvane::cli
