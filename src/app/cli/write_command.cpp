// `write`: the window's logic behind a console view, driven from the command line.

#include <chrono>
#include <cstdio>
#include <memory>

#include "app/cli/cli.h"
#include "app/cli/console_view.h"
#include "app/cli/inspect.h"
#include "app/cli/load_check.h"
#include "app/cli/terminal.h"
#include "app/cli/terminal_text.h"
#include "app/cli/write_report.h"
#include "platform/interrupt.h"
#include "platform/local_time.h"
#include "platform/message_queue.h"
#include "platform/port_names.h"
#include "platform/serial.h"
#include "window/Unit1.h"

namespace tolvane::cli {

using platform::InterruptCount;
using platform::InterruptExitCode;
using platform::InterruptName;
using platform::WorkersIgnoreInterrupts;

namespace {

// How long the loop runs messages before it looks at Ctrl-C and the clock again.
constexpr uint32_t kSliceMs = 100;

double SteadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string LocalDateTime() {
  const platform::LocalTime now = platform::LocalTimeNow();
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", now.year, now.month, now.day,
                now.hour, now.minute, now.second);
  return text;
}

std::unique_ptr<RunOutput> MakeOutput(const WriteArgs& args, Io& io) {
  if (args.json) return std::make_unique<JsonOutput>(io.out, io.err);
  return std::make_unique<HumanOutput>(io.out, io.err, io.errTerminal);
}

// The device that `port` opens.
std::string DeviceOf(const std::string& port) {
  if (const auto number = ComPortNumber(port)) return platform::ResolveComPort(*number);
  return port;
}

// What the component's one message leaves out: why the device did not open. A
// missing device needs no more words.
std::string WhyNotOpened(const std::string& port, const platform::OpenFailure& failure) {
  switch (failure.reason) {
    case platform::OpenError::None:
    case platform::OpenError::NoSuchDevice:
      return "";
    case platform::OpenError::Busy:
      return port + " is in use by another program";
    case platform::OpenError::NoPermission:
      return kPermissionHint;
    case platform::OpenError::NotSerial:
      return port + " is not a serial device";
    case platform::OpenError::Other:
      break;
  }
  return port + ": " + failure.text;
}

// Closes the port after the result is out; a failure here is shown, the result stands.
void CloseForm(TForm1& form, Io& io) {
  try {
    form.FormDestroy();
  } catch (const std::exception& e) {
    io.err << TerminalSafe(e.what()) << '\n';
    io.err.flush();
  }
}

int Write(const WriteArgs& args, Io& io, WriteTracker& tracker) {
  ConsoleView view(tracker, args.cpuIndex);
  view.SetBootFileName(args.boot);
  view.SetMotFileName(args.firmware);

  platform::PlainMessageQueue queue;
  SystemWriteClock clock;
  TForm1 form(view, queue, clock);
  form.Sequence().SetBootBitRate(args.bootRate);
  if (const auto number = ComPortNumber(args.port)) {
    form.CommX1().SetPortNo(*number);
  } else {
    form.CommX1().SetDevicePath(args.port);
  }

  // The window opens its port before any file is chosen; a port that will not open is
  // reported once the files are known to be good, so a wrong file name is found
  // without a board attached.
  std::optional<std::string> portError;
  if (const std::string device = DeviceOf(args.port); IsOwnTerminal(device)) {
    // Not opened at all: opening it would leave this terminal raw. The files are still
    // checked, for the CPU the selector shows, as inspect does.
    portError = (device == args.port ? args.port : args.port + " (" + device + ")") +
                " is this program's own terminal; give the serial port the board is on";
    form.RadioGroup1Click();
  } else {
    WorkersIgnoreInterrupts quietWorkers;
    try {
      form.FormCreate();
    } catch (const std::exception& e) {
      portError = e.what();
      const std::string why = WhyNotOpened(args.port, form.CommX1().LastOpenFailure());
      if (!why.empty()) *portError += ": " + why;
    }
  }
  if (args.monitor) {
    view.SetCheckBoxSpeedUpChecked(false);
    form.CheckBoxSpeedUpClick();
  }

  const std::optional<std::string> bootProblem = LoadBoot(form, args.cpuIndex, tracker);
  const std::optional<std::string> motProblem = LoadFirmware(form, args.skipOutside, tracker);
  if (bootProblem || motProblem) {
    tracker.FinishUnstarted(motProblem ? *motProblem : *bootProblem);
    CloseForm(form, io);
    return kExitUsage;
  }
  if (portError) {
    tracker.Exception(*portError);
    tracker.FinishUnstarted(*portError);
    CloseForm(form, io);
    return kExitPort;
  }
  if (InterruptCount() > 0) {
    // Nothing has been sent: stopped as Stop would have, only sooner.
    tracker.FinishUnstarted(
        std::string("stopped by ") + InterruptName() + " before the write started",
        RunResult::Suspended);
    CloseForm(form, io);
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
    CloseForm(form, io);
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
  CloseForm(form, io);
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
  const std::unique_ptr<RunOutput> output = MakeOutput(args, io);
  WriteTracker tracker(*output, SteadySeconds, LocalDateTime);
  try {
    return Write(args, io, tracker);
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
