// `write`: the window's logic behind a console view, driven from the command line.

#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>

#include "app/cli/async_output.h"
#include "app/cli/board_run.h"
#include "app/cli/cli.h"
#include "app/cli/load_check.h"
#include "app/cli/run_clock.h"
#include "app/cli/station_output.h"
#include "app/cli/terminal_text.h"
#include "app/cli/write_report.h"
#include "platform/interrupt.h"
#include "platform/terminal.h"

namespace tolvane::cli {

using platform::InterruptCount;
using platform::InterruptExitCode;

namespace {

std::unique_ptr<RunOutput> MakeOutput(const WriteArgs& args, Io& io) {
  if (args.json) return std::make_unique<JsonOutput>(io.out, io.err);
  return std::make_unique<HumanOutput>(io.out, io.err, io.errTerminal);
}

// The files, then one port's board or a station's ports; the exit status.
int Write(const WriteArgs& args, Io& io, WriteTracker& tracker, BoardLog* log) {
  Images images;
  const ImageProblems problems =
      LoadImages({args.boot, args.firmware, args.cpu, args.skipOutside, args.firmwareFormat,
                  args.firmwareBase, args.allowNoEndRecord},
                 images, tracker);
  if (problems.Any()) {
    const LoadResult& problem = problems.First();
    tracker.FinishUnstarted(RefusalText(problem));
    return kExitUsage;
  }
  if (InterruptCount() > 0) {
    // Nothing has been sent: stopped as Stop would have, only sooner.
    tracker.FinishUnstarted(StoppedBeforeWriteText(), WriteEnding::Kind::Suspended);
    return InterruptExitCode();
  }
  if (log != nullptr) log->DescribeImages(images.mot, images.boot, args.cpu);
  if (args.ports.size() > 1 || args.repeat) return RunStation(args, io, images, log);
  BoardRunHooks hooks;
  hooks.say = [&](const std::string& text) {
    io.err << TerminalSafe(text) << '\n';
    io.err.flush();
  };
  hooks.openPort = io.openPort;
  hooks.makeClock = io.makeClock;
  BoardRun run(args, images, args.ports.front(), tracker, log, std::move(hooks));
  return run.Run();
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
  Io io{out.Stream(),      err.Stream(),      callerIo.errTerminal,
        callerIo.keyboard, callerIo.openPort, callerIo.makeClock};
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
    return log ? log->Checked(status, io.err) : status;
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
