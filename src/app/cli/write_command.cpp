// `write`: the window's logic behind a console view, driven from the command line.

#include <chrono>
#include <ctime>
#include <memory>

#include "app/cli/cli.h"
#include "app/cli/console_view.h"
#include "app/cli/inspect.h"
#include "app/cli/interrupt.h"
#include "app/cli/write_report.h"
#include "platform/message_queue.h"
#include "window/Unit1.h"

namespace tolvane::cli {

namespace {

// How long the loop runs messages before it looks at Ctrl-C and the clock again.
constexpr uint32_t kSliceMs = 100;

double SteadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string LocalDateTime() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

std::unique_ptr<RunOutput> MakeOutput(const WriteArgs& args, Io& io) {
  if (args.json) return std::make_unique<JsonOutput>(io.out, io.err);
  return std::make_unique<HumanOutput>(io.out, io.err, io.errTerminal);
}

}  // namespace

int RunWrite(const WriteArgs& args, Io& io) {
  const std::unique_ptr<RunOutput> output = MakeOutput(args, io);
  WriteTracker tracker(*output, SteadySeconds, LocalDateTime);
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
  {
    WorkersIgnoreInterrupts quietWorkers;
    try {
      form.FormCreate();
    } catch (const std::exception& e) {
      portError = e.what();
    }
  }
  if (args.monitor) {
    view.SetCheckBoxSpeedUpChecked(false);
    form.CheckBoxSpeedUpClick();
  }

  const int messagesBefore = tracker.MessageCount();
  form.ButtonBootClick();
  form.ButtonMotClick();
  if (tracker.MessageCount() != messagesBefore) {
    tracker.FinishUnstarted(tracker.LastMessage());
    form.FormDestroy();
    return kExitUsage;
  }
  if (portError) {
    tracker.Exception(*portError);
    tracker.FinishUnstarted(*portError);
    form.FormDestroy();
    return kExitPort;
  }
  if (InterruptCount() > 0) {
    tracker.FinishUnstarted("stopped before the write started");
    form.FormDestroy();
    return kExitInterrupted;
  }

  tracker.SetBlocksToWrite(DescribeFirmware(form.MotStream()).blocks);
  form.Sequence().SetObserver(&tracker);
  tracker.Begin();
  form.ButtonStartClick();
  if (!form.Sequence().Running()) {
    // Start refused: its message has been shown.
    tracker.Finish();
    form.Sequence().SetObserver(nullptr);
    form.FormDestroy();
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
  try {
    form.FormDestroy();
  } catch (const std::exception& e) {
    io.err << e.what() << '\n';
  }
  switch (summary.result) {
    case RunResult::Complete:
      return kExitOk;
    case RunResult::Suspended:
      return stopped ? kExitInterrupted : kExitRunFailed;
    case RunResult::Failed:
      break;
  }
  return kExitRunFailed;
}

}  // namespace tolvane::cli
