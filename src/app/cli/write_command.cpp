// `write`: the window's logic behind a console view, driven from the command line.

#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>

#include "app/cli/async_output.h"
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
#include "platform/terminal.h"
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
  const std::unique_ptr<WriteClock> clock = MakeWriteClock(&io.err);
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

  // Described now: closing the form empties the streams.
  if (log != nullptr) log->DescribeImages(form.MotStream(), form.BootStream(), args.cpuIndex);
  tracker.SetBlocksToWrite(DescribeFirmware(form.MotStream()).blocks);
  if (!RunControlLines(form, *clock, "before", args.before, tracker)) {
    tracker.FinishUnstarted(tracker.LastMessage());
    CloseForm(form, io.err);
    return kExitPort;
  }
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

  RunControlLines(form, *clock, "after", args.after, tracker);
  NoteAdapterLatency(tracker, port);
  const RunSummary summary = tracker.Finish();
  form.Sequence().SetObserver(nullptr);
  CloseForm(form, io.err);
  if (log != nullptr) {
    BoardResult board{1, summary, summary.seconds};
    (summary.result == RunResult::Complete ? board.written : board.failed) = 1;
    if (std::string why; !log->Add(LocalDateTime(), port, board, &why)) {
      io.err << TerminalSafe(why) << '\n';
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

namespace {

// A port that is where this program's own output goes is refused before a byte is
// written there: the refusal and the JSON result go only to the other stream. The
// terminal the user types at is theirs to read the refusal on (OpenPort refuses it).
std::optional<int> RefuseOwnOutput(const WriteArgs& args, Io& io) {
  for (const std::string& port : args.ports) {
    const std::string device = DeviceOf(port);
    if (platform::StandardStreamIs(0, device)) continue;
    const bool toOut = platform::StandardStreamIs(1, device);
    const bool toErr = platform::StandardStreamIs(2, device);
    if (!toOut && !toErr) continue;
    std::ostringstream nowhere;
    Io safe{toOut ? nowhere : io.out, toErr ? nowhere : io.err, io.errTerminal, nullptr};
    const std::unique_ptr<RunOutput> output = MakeOutput(args, safe);
    WriteTracker tracker(*output, SteadySeconds, LocalDateTime);
    tracker.FinishUnstarted((device == port ? port : port + " (" + device + ")") +
                            " is where this program's " + (toOut ? "stdout" : "stderr") +
                            " goes; give the serial port the board is on, and send the "
                            "output elsewhere");
    return kExitPort;
  }
  return std::nullopt;
}

}  // namespace

int RunWrite(const WriteArgs& args, Io& callerIo) {
  if (const auto refused = RefuseOwnOutput(args, callerIo)) return *refused;
  // The engine's thread reports as it goes: what it writes must never hold it up,
  // or a stalled reader would pass for a chip that did not answer in time.
  AsyncStream out(callerIo.out);
  AsyncStream err(callerIo.err);
  Io io{out.Stream(), err.Stream(), callerIo.errTerminal, callerIo.keyboard};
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
    const int status = Write(args, io, tracker, log.get());
    return log ? LogChecked(*log, status, io.err) : status;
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
