#pragma once

// A station: several ports written side by side, and board after board on
// each. Every port's run reports through a PortOutput of its own; they all meet in
// one StationOutput, which keeps the terminal, the JSON stream and the board log whole
// while the ports' threads report at once. With --json each port has the one JSON
// renderer of a run, which puts its "port" first.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/cli/cpu.h"
#include "app/cli/write_report.h"
#include "image/byte_stream.h"

namespace tolvane::cli {

// How one board, or one port's single run, ended.
struct BoardResult {
  int board = 0;  // 1 for a port's first board
  RunSummary summary;
  double seconds = 0;  // from the chip's answer with --repeat, else the whole run
  int written = 0;     // boards completed on the port so far, this one included
  int failed = 0;      // boards failed (or stopped mid-write) so far
};

// What a port did, for the table at the end.
struct PortTotals {
  std::string port;
  bool ran = false;  // a result was reported
  RunSummary last;   // the last run's
  double seconds = 0;
  int written = 0;
  int failed = 0;
  std::string lastFailure;  // of the last board that did not complete
};

// One JSON line a board, appended and flushed as each board ends, so a crash loses
// at most the board in progress. Safe to use from the ports' threads.
class BoardLog {
 public:
  // Opens `path` for appending; nothing and `error` filled when it cannot. Only a
  // regular file (or a new one) is taken: opening a FIFO would wait for its reader,
  // and a device (a mistyped serial port) would take the records down its line.
  static std::unique_ptr<BoardLog> Open(const std::string& path, std::string& error);
  BoardLog(std::FILE* file, std::string path);
  ~BoardLog();
  BoardLog(const BoardLog&) = delete;
  BoardLog& operator=(const BoardLog&) = delete;

  void SetImages(uint32_t firmwareCrc, uint32_t bootCrc);
  // The CRCs of the images a write sends, from the loaded streams.
  void DescribeImages(const ByteStream& mot, const ByteStream& framedBoot, const Cpu& cpu);
  // The board's line; `time` is the local date and time it ended.
  nlohmann::ordered_json Line(const std::string& time, const std::string& port,
                              const BoardResult& board) const;
  // Writes the line whole or not at all (a short write is taken back, so the file
  // ends with its last whole line), on a line of its own even after a torn one.
  // False with the reason in `why` when it was not.
  bool Add(const std::string& time, const std::string& port, const BoardResult& board,
           std::string* why = nullptr);
  // Boards whose line could not be written.
  int Lost();
  // What the end of a run says when boards are missing from the log; empty when none.
  std::string IncompleteText();
  // The exit status once the log is looked at: a run that wrote its boards but lost
  // their record in the log ends with 1, and says so on `err`.
  int Checked(int status, std::ostream& err);

 private:
  std::mutex mutex_;
  std::FILE* file_;
  std::string path_;
  uint32_t firmwareCrc_ = 0;
  uint32_t bootCrc_ = 0;
  int lost_ = 0;
};

struct StationOptions {
  bool json = false;
  bool repeat = false;
  Terminal terminal;
};

// Where every port's events meet. Each call takes the port's index; all of them may
// come from different threads at once.
class StationOutput {
 public:
  StationOutput(std::ostream& out, std::ostream& err, StationOptions options,
                std::vector<std::string> ports, std::function<double()> seconds);

  void Status(std::size_t i, const std::string& text);
  void Message(std::size_t i, const std::string& text);
  // A line of the command line's own (the files, the adapter), a "note" in JSON.
  void Note(std::size_t i, const std::string& text);
  void LineError(std::size_t i, const std::string& caption);
  // A word to the person at the station, on err only (no JSON event).
  void Prompt(std::size_t i, const std::string& text);
  void Progress(std::size_t i, const ProgressSnapshot& progress);
  // Monitor text; "\n" ends a line.
  void Monitor(std::size_t i, const std::string& text);
  // The run is over: the monitor's last line, when it did not end.
  void MonitorEnd(std::size_t i);
  // A JSON event of the port's (people do not see it).
  void Event(std::size_t i, nlohmann::ordered_json object);
  // A board has ended (with --repeat), or the port's one run.
  void Board(std::size_t i, const BoardResult& board);
  // Ctrl-C was pressed.
  void Interrupted();
  // The table at the end, and with --json the one result object that closes the
  // stream; `result` agrees with the exit status.
  void Finish(const std::vector<PortTotals>& totals, WriteEnding::Kind result,
              const std::string& message);

  // The table's text.
  static std::string Table(const std::vector<PortTotals>& totals, bool repeat);

 private:
  struct PortLine {
    std::string name;
    std::string label;     // the name as a terminal may show it
    SaidOnce said;         // the port's lines on err
    std::string status;
    std::optional<ProgressSnapshot> progress;
    ProgressThrottle throttle;
    std::string verdict;  // the last board's, on the terminal's line
    MonitorLines monitor;
  };

  // A line for people on err, above the ports' lines on a terminal.
  void Say(std::size_t i, const std::string& text);
  void MonitorLine(std::size_t i, const std::string& text);
  std::string PortText(const PortLine& line) const;
  void Redraw(bool force);
  void ClearLines();

  std::mutex mutex_;
  std::ostream& out_;
  std::ostream& err_;
  StationOptions options_;
  std::vector<PortLine> ports_;
  std::vector<std::unique_ptr<JsonOutput>> json_;  // each port's, with --json
  std::size_t labelWidth_ = 0;
  std::function<double()> seconds_;
  bool drawn_ = false;
  ProgressThrottle throttle_;  // of the ports' lines on a terminal
};

// One port's RunOutput: what its tracker reports, told to the line under the port's
// name. Also notes whether the run got past the wait for a chip, so a station stopped
// while waiting does not count a board it never saw.
class PortOutput final : public RunOutput {
 public:
  PortOutput(StationOutput& station, std::size_t index, bool repeat)
      : station_(station), index_(index), repeat_(repeat) {}

  void Begin() override;

  void State(int from, int to) override;
  void Phase(WritePhase to) override;
  void Status(const std::string& text) override;
  void BlockStatus(const std::string& text) override;
  void Message(const std::string& text) override { station_.Message(index_, text); }
  void Note(const std::string& text) override { station_.Note(index_, text); }
  void LineError(const std::string& caption) override { station_.LineError(index_, caption); }
  void Block(uint32_t address, double ms, bool ok) override;
  void Skip(uint32_t first, uint32_t last) override;
  void Progress(const ProgressSnapshot& progress) override { station_.Progress(index_, progress); }
  void Monitor(const std::string& text) override { station_.Monitor(index_, text); }
  // The port's runner reports the board itself, once it knows whether it was one.
  void Result(const RunSummary& /*summary*/) override { station_.MonitorEnd(index_); }
  void StrayAnswer(uint32_t address, uint8_t byte, bool early) override;
  void ControlLines(const char* when, const ControlRun& run) override {
    station_.Event(index_, event::ControlLines(when, run));
  }

 private:
  StationOutput& station_;
  std::size_t index_;
  bool repeat_;
  std::string lastStatus_;
  bool syncShown_ = false;
  bool touched_ = false;
};

struct Images;
struct WriteArgs;
struct Io;
// Several ports side by side, or a station (--repeat): each port's BoardRun on a thread
// of its own. The images are loaded and `log` described. Returns the exit status.
int RunStation(const WriteArgs& args, Io& io, const Images& images, BoardLog* log);

}  // namespace tolvane::cli
