#pragma once

// One port's run of the window's logic: open the port, write a board (at a station,
// board after board), close. A single write is a station of one board on one port.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/cli/cli.h"
#include "app/cli/console_view.h"
#include "app/cli/echo_watch.h"
#include "app/cli/load_check.h"
#include "app/cli/station_output.h"
#include "app/cli/write_report.h"
#include "platform/message_queue.h"
#include "window/Unit1.h"

namespace tolvane::cli {

// How long a loop runs messages (or waits) before it looks at Ctrl-C and the clock again.
inline constexpr uint32_t kRunSliceMs = 100;

// "stopped by Ctrl-C before the write started": nothing was sent.
std::string StoppedBeforeWriteText();

// Enter, shared by the ports of a station: one press starts every port that waits
// for it. The main thread reads the keyboard; the ports only look at the count.
class EnterGate {
 public:
  // A port begins to wait; returns the count of presses to wait past.
  uint64_t Begin();
  bool PressedSince(uint64_t presses);
  void End();
  bool Waiting();
  // True once after a port began to wait: what was typed before it is no answer.
  bool TakeFresh();
  void Press();

 private:
  std::mutex mutex_;
  int waiting_ = 0;
  bool fresh_ = false;
  uint64_t presses_ = 0;
};

// What a run tells beyond its tracker's output.
struct BoardRunHooks {
  // A line of the port's own: a close that failed, a board missing from the log.
  std::function<void(const std::string&)> say;
  // A board has ended, for an output whose tracker does not report the board itself.
  std::function<void(const BoardResult&)> board;
  // A word to the person at the station (with --repeat).
  std::function<void(const std::string&)> prompt;
  EnterGate* enter = nullptr;  // with --repeat and --next-board enter
  // Runs on a thread of its own, which must leave the stop requests to the main thread.
  bool worker = false;
  platform::PortMaker openPort;  // none: the system's devices
  ClockMaker makeClock;          // none: the system's clock
};

class BoardRun {
 public:
  BoardRun(const WriteArgs& args, const Images& images, std::string port, WriteTracker& tracker,
           BoardLog* log, BoardRunHooks hooks);

  // Opens the port, writes as `args` ask, closes. Returns the exit status that a
  // single write ends with.
  int Run();

  const PortTotals& Totals() const { return totals_; }
  // Ended by a stop request.
  bool Stopped() const { return stopped_; }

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
  const Images& images_;
  std::string port_;
  WriteTracker& tracker_;
  BoardLog* log_;
  BoardRunHooks hooks_;
  ConsoleView view_;
  EchoWatch echo_;
  // The queue's waits run on the clock of the run's limits.
  std::unique_ptr<WriteClock> clock_;
  platform::PlainMessageQueue queue_;
  TForm1 form_;
  PortTotals totals_;
  int board_ = 0;
  int status_ = kExitOk;
  bool stopped_ = false;
};

}  // namespace tolvane::cli
