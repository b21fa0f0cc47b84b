#pragma once

// Follows a write as the window shows it and as the engine reports it, and puts it
// on the terminal: status lines and a progress bar for people, one JSON object a
// line for scripts.

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/cli/console_view.h"
#include "app/cli/load_check.h"
#include "sequence/control_sequence.h"
#include "sequence/write_sequence.h"

namespace tolvane::cli {

// "complete", "failed" or "suspended".
const char* ResultName(WriteEnding::Kind result);

// The run has got past the wait for a chip: one answered.
bool ChipAnswered(WritePhase to);

struct ProgressSnapshot {
  enum class Phase { Boot, Firmware };
  Phase phase = Phase::Boot;
  int position = 0;  // boot: bytes echoed; firmware: blocks walked
  int max = 0;
  int written = 0;     // firmware blocks answered good
  int skipped = 0;     // firmware blocks left out as blank
  double seconds = 0;  // since the phase began
  double bytesPerSecond = 0;
  double secondsLeft = -1;  // not known yet when negative
  bool final = false;       // the phase is over
};

struct RunSummary {
  WriteEnding::Kind result = WriteEnding::Kind::Failed;
  std::string message;
  std::string start;  // local date and time
  std::string end;
  int blocks = 0;  // written
  int skipped = 0;
  uint64_t bytes = 0;
  double seconds = 0;
  // The board's line could not go into the log: the run failed for that, whatever the
  // chip did, which `chip` and `chipMessage` keep.
  bool logLost = false;
  WriteEnding::Kind chip = WriteEnding::Kind::Failed;
  std::string chipMessage;
};

// `summary` with its board missing from the log for `why`: failed, as its exit status is.
void LoseLog(RunSummary& summary, const std::string& why);

// The JSON objects of a run, built here alone; a station's ports put their "port" first.
namespace event {
nlohmann::ordered_json State(int from, int to);
nlohmann::ordered_json Status(const std::string& text);
nlohmann::ordered_json Message(const std::string& text);
nlohmann::ordered_json Note(const std::string& text);
nlohmann::ordered_json LineError(const std::string& caption);
nlohmann::ordered_json Block(uint32_t address, double ms, bool ok);
nlohmann::ordered_json Skip(uint32_t first, uint32_t last);
nlohmann::ordered_json StrayAnswer(uint32_t address, uint8_t byte, bool early);
nlohmann::ordered_json Monitor(const std::string& text);
// A control-line sequence: {"event":"lines","when","steps":[{"step","ms"}...],"ms","ok"
// [,"failure"]}
nlohmann::ordered_json ControlLines(const char* when, const ControlRun& run);
// How a run ended; `seconds` is the time the run is counted for.
nlohmann::ordered_json Result(const RunSummary& summary, double seconds);
}  // namespace event

// Monitor text cut into whole lines.
class MonitorLines {
 public:
  // Adds `text`; `line` gets each line it completes, without its "\n".
  template <class Line>
  void Add(const std::string& text, Line&& line) {
    pending_ += text;
    std::size_t end;
    while ((end = pending_.find('\n')) != std::string::npos) {
      line(pending_.substr(0, end));
      pending_.erase(0, end + 1);
    }
  }
  // The run is over: `line` gets what is left of a last unended line.
  template <class Line>
  void Flush(Line&& line) {
    if (pending_.empty()) return;
    line(pending_);
    pending_.clear();
  }

 private:
  std::string pending_;
};

// When progress is shown again: a bar redrawn at most every kRedrawSeconds, a plain
// line every kLinePercentStep percent and at a phase's end.
class ProgressThrottle {
 public:
  static constexpr double kRedrawSeconds = 0.1;
  static constexpr int kLinePercentStep = 10;

  // Whether a bar is drawn again at `now` (seconds); `force` draws it anyway.
  bool RedrawDue(double now, bool force);
  void ForgetRedraw() { lastDraw_ = -1; }
  // Whether `progress` makes a plain line of its own.
  bool LineDue(const ProgressSnapshot& progress);

 private:
  double lastDraw_ = -1;
  int lastPercentStep_ = -1;
  int lastPrinted_ = -1;
  ProgressSnapshot::Phase lastPhase_ = ProgressSnapshot::Phase::Boot;
};

// A failure is both the status and a message box: a status and a message of the same
// text, one right after the other, make one line.
class SaidOnce {
 public:
  // Whether `text`, a message or a status, makes a line of its own.
  bool Due(const std::string& text, bool message) const {
    return text != last_ || message == lastWasMessage_;
  }
  // A line has been said; `message` tells what it was, when it was either.
  void Said(const std::string& text) { last_ = text; }
  void Said(const std::string& text, bool message) {
    last_ = text;
    lastWasMessage_ = message;
  }

 private:
  std::string last_;
  bool lastWasMessage_ = false;
};

// Where a run's events go, in the order they happen.
class RunOutput {
 public:
  virtual ~RunOutput() = default;
  // A run is about to start.
  virtual void Begin() {}
  virtual void State(int from, int to) = 0;
  // The run has moved into `to` (after its state change).
  virtual void Phase(WritePhase /*to*/) {}
  virtual void Status(const std::string& text) = 0;
  // A status text of the block walk, one a block ("Write adrs ...", "Skip adrs ...").
  virtual void BlockStatus(const std::string& text) { Status(text); }
  virtual void Message(const std::string& text) = 0;
  // A line of the command line's own about the files, before the run.
  virtual void Note(const std::string& text) = 0;
  virtual void LineError(const std::string& caption) = 0;
  virtual void Block(uint32_t address, double ms, bool ok) = 0;
  // Consecutive blank blocks from `first` to `last` (block addresses).
  virtual void Skip(uint32_t first, uint32_t last) = 0;
  virtual void Progress(const ProgressSnapshot& progress) = 0;
  // Monitor text as the window's monitor would show it; "\n" ends a line.
  virtual void Monitor(const std::string& text) = 0;
  virtual void Result(const RunSummary& summary) = 0;
  // Ctrl-C was pressed; the run goes on to its suspension ending.
  virtual void Interrupted() {}
  // An answer byte not taken as the answer of the block at `address` (early: it
  // came while that block's packet was still going out; else after its answer).
  virtual void StrayAnswer(uint32_t /*address*/, uint8_t /*byte*/, bool /*early*/) {}
  // A control-line sequence ran: `when` is "before" or "after".
  virtual void ControlLines(const char* /*when*/, const ControlRun& /*run*/) {}
};


struct Terminal {
  bool isTerminal = false;
  int width = 80;
};

// Status lines and message texts on `err` as the window shows them (control
// characters written out); the block walk's status texts are shown by a progress bar
// instead, redrawn in place on a terminal and as a plain line every few percent
// otherwise. The monitor goes to `out`. A run that ends with a text not shown yet
// (stopped before it started) has that text printed last.
class HumanOutput final : public RunOutput {
 public:
  HumanOutput(std::ostream& out, std::ostream& err, Terminal terminal)
      : out_(out), err_(err), terminal_(terminal) {}

  void State(int /*from*/, int /*to*/) override {}
  // A failure is both the status and a message box: one line says it.
  void Status(const std::string& text) override { LineOnce(text, false); }
  // One line a block would drown the rest.
  void BlockStatus(const std::string& /*text*/) override {}
  void Message(const std::string& text) override { LineOnce(text, true); }
  void Note(const std::string& text) override { Line(text); }
  void LineError(const std::string& caption) override { Line(caption); }
  void Block(uint32_t /*address*/, double /*ms*/, bool /*ok*/) override {}
  void Skip(uint32_t /*first*/, uint32_t /*last*/) override {}
  void Progress(const ProgressSnapshot& progress) override;
  void Monitor(const std::string& text) override;
  void Result(const RunSummary& summary) override;
  void Interrupted() override;

  // The bar's text for `progress`, leaving the last columns of a `width` wide
  // terminal free for the "^C" it echoes.
  static std::string BarText(const ProgressSnapshot& progress, int width);
  // The non-terminal progress line.
  static std::string PlainText(const ProgressSnapshot& progress);

 private:
  // Prints a whole line on err, keeping the bar below it.
  void Line(const std::string& text);
  // Line, unless the last line said just that as the other kind (status or message).
  void LineOnce(const std::string& text, bool message) {
    if (!said_.Due(text, message)) return;
    Line(text);
    said_.Said(text, message);
  }
  void ClearBar();
  void DrawBar();

  std::ostream& out_;
  std::ostream& err_;
  Terminal terminal_;
  MonitorLines monitor_;
  std::set<std::string> shown_;  // lines already on err
  SaidOnce said_;
  std::optional<ProgressSnapshot> bar_;  // drawn and not yet finished
  ProgressThrottle throttle_;
};

// One JSON object a line on `out`. Message texts also go to `err` (control
// characters written out), and so does the failure's own text when it was only a
// status text. A station's port puts its "port" first in every object and its name
// before its lines on err; the events are the same as one port's alone.
class JsonOutput final : public RunOutput {
 public:
  JsonOutput(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}
  // `label`: the port's name as a terminal may show it.
  JsonOutput(std::ostream& out, std::ostream& err, std::string port, std::string label)
      : out_(out), err_(err), port_(std::move(port)), label_(std::move(label)) {}

  void State(int from, int to) override;
  void Status(const std::string& text) override;
  void Message(const std::string& text) override;
  void Note(const std::string& text) override;
  void LineError(const std::string& caption) override;
  void Block(uint32_t address, double ms, bool ok) override;
  void Skip(uint32_t first, uint32_t last) override;
  void Progress(const ProgressSnapshot& /*progress*/) override {}
  void Monitor(const std::string& text) override;
  void Result(const RunSummary& summary) override;
  void StrayAnswer(uint32_t address, uint8_t byte, bool early) override;
  void ControlLines(const char* when, const ControlRun& run) override;

  // The run's result as `result` tells it (a station's board adds its counts), after
  // the monitor's last line.
  void Ended(const RunSummary& summary, nlohmann::ordered_json result);
  // The monitor's last line, when it did not end.
  void FlushMonitor();
  // Any other event of the run's.
  void Event(nlohmann::ordered_json object);

 private:
  void Emit(nlohmann::ordered_json object);
  // A text on err, with its port's name.
  void Tell(const std::string& text);

  std::ostream& out_;
  std::ostream& err_;
  std::optional<std::string> port_;
  std::string label_;
  MonitorLines monitor_;
  std::set<std::string> shown_;  // texts already on err, this board
};

// Turns what the window shows and what the engine reports into RunOutput events,
// merges skipped blocks into ranges, times blocks, and tells how a run ended.
class WriteTracker final : public ViewListener, public WriteObserver, public LoadOutput {
 public:
  using SecondsClock = std::function<double()>;    // monotonic
  using WallClock = std::function<std::string()>;  // local date and time

  WriteTracker(RunOutput& output, SecondsClock seconds, WallClock wall)
      : output_(output), seconds_(std::move(seconds)), wall_(std::move(wall)) {}

  // Non-blank blocks of the image, for the time left.
  void SetBlocksToWrite(int count) { blocksToWrite_ = count; }
  // Start is about to be pressed.
  void Begin();
  // A chip answered in this run, and how long ago.
  bool Touched() const { return touched_; }
  double SecondsSinceTouch() const { return touched_ ? seconds_() - touchedAt_ : 0; }
  // The run has reached its ending (the engine has told it since Begin).
  bool Ended() const { return ended_; }
  // Messages shown so far (message boxes and exceptions).
  int MessageCount() const override { return messages_; }
  const std::string& LastMessage() const override { return lastMessage_; }
  void Note(const std::string& text) override { output_.Note(text); }
  // An exception left a handler: shown as the default exception display shows it.
  void Exception(const std::string& text) { Message(text); }
  void Interrupted() { output_.Interrupted(); }
  // Refreshes the progress (time left moves on even when nothing arrives).
  void Poll();
  // How the run ended; also reported to the output.
  RunSummary Finish() {
    RunSummary s = Settle();
    Report(s);
    return s;
  }
  // How the run ended, not reported yet: writing the board's log line may change it.
  RunSummary Settle();
  // Reports the run's one result.
  void Report(const RunSummary& summary);
  // A run that never started: failed (files, port, Start refused) or suspended (a
  // stop signal came before Start).
  RunSummary FinishUnstarted(const std::string& message,
                             WriteEnding::Kind result = WriteEnding::Kind::Failed);
  // The same, not reported yet.
  RunSummary SettleUnstarted(const std::string& message,
                             WriteEnding::Kind result = WriteEnding::Kind::Failed);
  // A result has been reported; there is one a run, never more.
  bool Reported() const { return reported_; }

  // ViewListener
  void StatusText(const std::string& text) override;
  void Message(const std::string& text) override;
  void ProgressPosition(int position) override;
  void ProgressMax(int max) override;
  void MonitorText(const std::string& text) override;
  void LineError(const std::string& caption) override { output_.LineError(caption); }

  // WriteObserver
  void StateChanged(int from, int to) override;
  void PhaseChanged(WritePhase from, WritePhase to) override;
  void RunEnded(const WriteEnding& ending) override;
  void BlockSent(uint32_t address) override;
  void BlockSkipped(uint32_t address) override;
  void BlockAnswered(uint32_t address, bool ok) override;
  void StrayAnswer(uint32_t address, uint8_t byte, bool early) override {
    FlushWalkStates();
    output_.StrayAnswer(address, byte, early);
  }
  void ControlLines(const char* when, const ControlRun& run) { output_.ControlLines(when, run); }
  // Each answered block's time from its packet to its answer, this run.
  const std::vector<double>& RoundTripsMs() const { return roundTripsMs_; }

 private:
  void FlushSkips();
  // The block walk's state changes wait for the block they belong to: a block that is
  // skipped steps out and back, and that is told by its skip event (with its status
  // text), so a script gets events in proportion to the blocks written.
  void FlushWalkStates();
  void ReportProgress(bool final);
  RunSummary Summary(WriteEnding::Kind result, std::string message);

  RunOutput& output_;
  SecondsClock seconds_;
  WallClock wall_;

  bool begun_ = false;
  bool ended_ = false;
  bool reported_ = false;
  bool touched_ = false;
  double touchedAt_ = 0;
  double beginSeconds_ = 0;
  std::string beginWall_;
  int messages_ = 0;
  std::string lastMessage_;
  std::string lastStatus_;
  std::string runMessage_;  // first message box of the run
  std::optional<WriteEnding> ending_;
  std::vector<double> roundTripsMs_;

  enum class Phase { None, Boot, Firmware };
  Phase phase_ = Phase::None;
  double phaseStart_ = 0;
  int position_ = 0;
  int max_ = 0;

  int blocksToWrite_ = 0;
  int sent_ = 0;
  int written_ = 0;
  int skipped_ = 0;
  double sentAt_ = 0;
  bool skipPending_ = false;
  uint32_t skipFirst_ = 0;
  uint32_t skipLast_ = 0;
  std::vector<std::pair<int, int>> walkStates_;  // held in the block walk
  bool skipStatusDue_ = false;                   // a skipped block's status text is next
};

}  // namespace tolvane::cli
