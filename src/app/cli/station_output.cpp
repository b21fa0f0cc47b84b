/*
 * Shows what several ports' concurrent write runs report, and appends one JSON line per board to
 * an optional log. StationOutput holds one PortLine per port; its entry points lock mutex_ so
 * worker threads can call them, then either forward to that port's JsonOutput under --json or, on
 * a terminal, keep a block of one line per port at the bottom of stderr, erased and redrawn around
 * every message printed above it. PortOutput is the per-port adapter a run writes into. BoardLog
 * serializes appends with its own lock and counts lines it could not write, so Checked can turn a
 * clean exit into a failure.
 */
#include "app/cli/station_output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/cli/async_output.h"
#include "app/cli/cli.h"
#include "app/cli/inspect.h"
#include "app/cli/json.h"
#include "app/cli/terminal_text.h"

namespace tolvane::cli {

namespace {

// Eight lowercase hex digits, zero-padded: 0x1a2b becomes "00001a2b", so the CRCs in the log have
// a fixed width.
std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

// Pads by bytes; text at or past the width comes back unchanged, with no space added.
std::string Padded(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// The board's counts as a person reads them.
std::string Counts(const BoardResult& board) {
  return "written " + std::to_string(board.written) + ", failed " + std::to_string(board.failed);
}

}  // namespace

// ---- BoardLog ----

namespace {

// What a path that is not a file to append to is, for the message.
std::string NotAFile(std::filesystem::file_type type) {
  using std::filesystem::file_type;
  switch (type) {
    case file_type::fifo:
      return "it is a FIFO (named pipe), not a file";
    case file_type::directory:
      return "it is a directory";
    case file_type::socket:
      return "it is a socket, not a file";
    case file_type::block:
      return "it is a block device, not a file";
    case file_type::character:
      // A mistyped serial port would take the records down its line, into a board.
      return "it is a device (a serial port or terminal), not a file; --json gives the "
             "results on stdout";
    default:
      return "it is not a regular file";
  }
}

// Whether a file that has something in it ends in the middle of a line (a writer that
// was cut off): the next record must then start a line of its own.
bool EndsTorn(const std::string& path) {
  // A second stream, opened only to read the last byte; seekg to one before the end fails on an
  // empty file, which then counts as not torn.
  std::ifstream in(path, std::ios::binary);
  if (!in || !in.seekg(-1, std::ios::end)) return false;
  char last = '\n';
  return in.get(last) && last != '\n';
}

}  // namespace

std::unique_ptr<BoardLog> BoardLog::Open(const std::string& path, std::string& error) {
  namespace fs = std::filesystem;
  // Looked at before it is opened: opening a FIFO waits for its reader, and opening a
  // serial port sets its lines.
  const auto notAFile = [&]() -> bool {
    // A status error, or a path that does not exist yet, is left for fopen to report or to create.
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status) || fs::is_regular_file(status)) return false;
    error = "cannot open the log " + path + ": " + NotAFile(status.type());
    return true;
  };
  if (notAFile()) return nullptr;
  // Mode "a" creates a missing file and puts every write at its end, so lines from earlier runs
  // stay.
  std::FILE* file = std::fopen(path.c_str(), "a");
  if (file == nullptr) {
    error = "cannot open the log " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  // Catches a path swapped for something that is not a file between the first check and fopen;
  // notAFile has already set error.
  if (notAFile()) {  // replaced in between
    std::fclose(file);
    return nullptr;
  }
  // The BoardLog owns the FILE from here and closes it in its destructor.
  return std::make_unique<BoardLog>(file, path);
}

BoardLog::BoardLog(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {
  // Each line goes out in one write of its own, so a full disk cuts at most that line.
  std::setvbuf(file_, nullptr, _IONBF, 0);
}

BoardLog::~BoardLog() {
  std::fclose(file_);
}

void BoardLog::SetImages(uint32_t firmwareCrc, uint32_t bootCrc) {
  // Locked because Line reads these CRCs under the same lock while worker threads add boards.
  std::lock_guard lock(mutex_);
  firmwareCrc_ = firmwareCrc;
  bootCrc_ = bootCrc;
}

void BoardLog::DescribeImages(const ByteStream& mot, const ByteStream& framedBoot, const Cpu& cpu) {
  // Only the crc32 of each description is kept; every line written after this carries both.
  SetImages(DescribeFirmware(mot).crc32, DescribeBoot(framedBoot, cpu).crc32);
}

Json BoardLog::Line(const std::string& time, const std::string& port,
                    const BoardResult& board) const {
  // failure is an empty string for a complete board and the run's message otherwise.
  const bool complete = board.summary.result == WriteEnding::Kind::Complete;
  return {{"time", time},
          {"port", port},
          {"board", board.board},
          {"result", ResultName(board.summary.result)},
          {"failure", complete ? std::string() : board.summary.message},
          {"firmware_crc32", Hex32(firmwareCrc_)},
          {"boot_crc32", Hex32(bootCrc_)},
          {"blocks", board.summary.blocks},
          {"seconds", Rounded(board.seconds, 3)}};
}

bool BoardLog::Add(const std::string& time, const std::string& port, const BoardResult& board,
                   std::string* why) {
  std::lock_guard lock(mutex_);
  std::string text = JsonLine(Line(time, port, board)) + '\n';
  std::error_code ec;
  const auto before = std::filesystem::file_size(path_, ec);
  // before is the size to roll back to on failure; a non-empty file whose last byte is not a
  // newline gets one in front of the record, so a half-written earlier record does not swallow it.
  if (!ec && before > 0 && EndsTorn(path_)) text.insert(0, 1, '\n');
  // Cleared so a short write that sets no error is told apart from a real one in the message
  // below.
  errno = 0;
  const bool whole = std::fwrite(text.data(), 1, text.size(), file_) == text.size();
  if (whole && std::fflush(file_) == 0) return true;
  const int error = errno;
  // Resets the stream's error flag so the next board's Add can try again.
  std::clearerr(file_);
  // A cut line would run into the next one: the file goes back to its last whole line.
  if (!ec && std::filesystem::is_regular_file(path_)) {
    std::error_code ignored;
    std::filesystem::resize_file(path_, before, ignored);
  }
  // lost_ counts boards missing from the log, for IncompleteText and Checked.
  ++lost_;
  if (why != nullptr) {
    *why = "cannot write the log " + path_ + ": " +
           (error != 0 ? std::strerror(error) : "the line did not go out whole") + "; board " +
           std::to_string(board.board) + " of " + port + " is not in it";
  }
  return false;
}

int BoardLog::Lost() {
  std::lock_guard lock(mutex_);
  return lost_;
}

std::string BoardLog::IncompleteText() {
  std::lock_guard lock(mutex_);
  // Empty when nothing was lost, which Checked takes to mean no message.
  if (lost_ == 0) return {};
  // With lost_ 2 and path r.jsonl: "the log r.jsonl is incomplete: 2 boards are not in it".
  return "the log " + path_ + " is incomplete: " + std::to_string(lost_) +
         (lost_ == 1 ? " board is" : " boards are") + " not in it";
}

int BoardLog::Checked(int status, std::ostream& err) {
  const std::string incomplete = IncompleteText();
  if (incomplete.empty()) return status;
  err << "tolvane-cli: " << TerminalSafe(incomplete) << '\n';
  err.flush();
  // A run that otherwise succeeded ends with kExitRunFailed; any other status is already an error
  // and is kept.
  return status == kExitOk ? kExitRunFailed : status;
}

// ---- StationOutput ----

StationOutput::StationOutput(std::ostream& out, std::ostream& err, StationOptions options,
                             std::vector<std::string> ports, std::function<double()> seconds)
    : out_(out), err_(err), options_(options), seconds_(std::move(seconds)) {
  // Each name is moved into its PortLine; its escaped label sets labelWidth_, which lines the
  // labels up.
  for (std::string& name : ports) {
    PortLine line;
    line.label = TerminalSafe(name);
    labelWidth_ = std::max(labelWidth_, line.label.size());
    if (options_.json) json_.push_back(std::make_unique<JsonOutput>(out_, err_, name, line.label));
    line.name = std::move(name);
    ports_.push_back(std::move(line));
  }
}

void StationOutput::ClearLines() {
  if (!drawn_) return;
  // Cursor up one line per port, back to column 0, then erase to the end of the screen: this
  // removes exactly the block Redraw wrote, as long as each port's text stays on one line.
  err_ << "\033[" << ports_.size() << "A\r\033[J";
  drawn_ = false;
}

std::string StationOutput::PortText(const PortLine& line) const {
  const std::string label = Padded(line.label, labelWidth_) + "  ";
  // One column short of the terminal, but never under 20: a width of 80 gives 79, a width of 10
  // gives 20.
  const int width = std::max(options_.terminal.width - 1, 20);
  std::string text;
  if (line.progress && !line.progress->final) {
    // The bar gets the room after the label plus 3: width 79 with a 10-character label and its two
    // spaces gives 79 - 12 + 3 = 70; the cut below trims the excess.
    text = HumanOutput::BarText(*line.progress, width - static_cast<int>(label.size()) + 3);
  } else {
    text = TerminalSafe(line.status);
  }
  if (!line.verdict.empty()) text += "  [" + line.verdict + "]";
  std::string all = label + text;
  // Cut to the width so no line wraps, which keeps the line count ClearLines moves up by correct.
  if (all.size() > static_cast<std::size_t>(width)) all.resize(static_cast<std::size_t>(width));
  return all;
}

void StationOutput::Redraw(bool force) {
  if (!options_.terminal.isTerminal || options_.json) return;
  const double now = seconds_();
  // throttle_ decides whether a redraw is due now; a forced call or an undrawn block is passed as
  // the second argument.
  if (!throttle_.RedrawDue(now, force || !drawn_)) return;
  ClearLines();
  // \033[K erases whatever a longer earlier line left to the right of the new text.
  for (const PortLine& line : ports_) err_ << PortText(line) << "\033[K\n";
  drawn_ = true;
  err_.flush();
}

// Called with mutex_ held. On a live terminal the block is wiped, the message printed where it
// stood, and the block redrawn beneath it, so messages scroll above the ports' lines.
void StationOutput::Say(std::size_t i, const std::string& text) {
  ports_[i].said.Said(text);
  const std::string line = ports_[i].label + ": " + TerminalSafe(text);
  if (options_.terminal.isTerminal && !options_.json) {
    ClearLines();
    err_ << line << '\n';
    Redraw(true);
  } else {
    err_ << line << '\n';
    err_.flush();
  }
}

void StationOutput::Status(std::size_t i, const std::string& text) {
  std::lock_guard lock(mutex_);
  if (options_.json) {
    json_[i]->Status(text);
    return;
  }
  PortLine& port = ports_[i];
  port.status = text;
  port.progress.reset();
  if (options_.terminal.isTerminal) {
    Redraw(true);
  } else if (port.said.Due(text, false)) {
    Say(i, text);
    port.said.Said(text, false);
  }
}

void StationOutput::Message(std::size_t i, const std::string& text) {
  std::lock_guard lock(mutex_);
  if (options_.json) {
    json_[i]->Message(text);
    return;
  }
  if (ports_[i].said.Due(text, true)) {
    Say(i, text);
    ports_[i].said.Said(text, true);
  }
}

void StationOutput::Note(std::size_t i, const std::string& text) {
  std::lock_guard lock(mutex_);
  if (options_.json) {
    json_[i]->Note(text);
    return;
  }
  Say(i, text);
  ports_[i].said.Said(text, false);
}

void StationOutput::Prompt(std::size_t i, const std::string& text) {
  std::lock_guard lock(mutex_);
  // Prompts go through Say even under --json, so they reach stderr either way.
  Say(i, text);
}

void StationOutput::LineError(std::size_t i, const std::string& caption) {
  std::lock_guard lock(mutex_);
  if (options_.json) {
    json_[i]->LineError(caption);
  } else {
    Say(i, caption);
  }
}

void StationOutput::Progress(std::size_t i, const ProgressSnapshot& p) {
  std::lock_guard lock(mutex_);
  // --json output has no progress lines.
  if (options_.json) return;
  PortLine& port = ports_[i];
  if (options_.terminal.isTerminal) {
    port.progress = p;
    // Only a final snapshot forces the redraw; other snapshots wait for throttle_.
    Redraw(p.final);
    return;
  }
  // Off a terminal, a progress line is written only when the port's throttle says it is due.
  if (port.throttle.LineDue(p)) Say(i, HumanOutput::PlainText(p));
}

void StationOutput::MonitorLine(std::size_t i, const std::string& text) {
  const bool terminal = options_.terminal.isTerminal;
  // Monitor text goes to stdout while the block is on stderr, so the block is cleared first and
  // redrawn after.
  if (terminal) ClearLines();
  out_ << ports_[i].label << ": " << text << '\n';
  out_.flush();
  if (terminal) Redraw(true);
}

void StationOutput::Monitor(std::size_t i, const std::string& text) {
  std::lock_guard lock(mutex_);
  if (options_.json) {
    json_[i]->Monitor(text);
    return;
  }
  // monitor gathers the text and hands back lines through the callback; MonitorEnd flushes what it
  // still holds.
  ports_[i].monitor.Add(text, [&](const std::string& line) { MonitorLine(i, line); });
}

void StationOutput::MonitorEnd(std::size_t i) {
  std::lock_guard lock(mutex_);
  if (options_.json) {
    json_[i]->FlushMonitor();
    return;
  }
  ports_[i].monitor.Flush([&](const std::string& line) { MonitorLine(i, line); });
}

void StationOutput::Event(std::size_t i, Json object) {
  std::lock_guard lock(mutex_);
  // Events appear only in --json output; otherwise they are dropped.
  if (options_.json) json_[i]->Event(std::move(object));
}

void StationOutput::Board(std::size_t i, const BoardResult& board) {
  std::lock_guard lock(mutex_);
  const RunSummary& s = board.summary;
  if (options_.json) {
    Json object;
    // Under --repeat the board number comes first, then Result's fields copied in, then the
    // running counts.
    if (options_.repeat) object["board"] = board.board;
    Json result = event::Result(s, board.seconds);
    for (auto& [key, value] : result.items()) object[key] = std::move(value);
    if (options_.repeat) {
      object["written"] = board.written;
      object["failed"] = board.failed;
    }
    json_[i]->Ended(s, std::move(object));
    return;
  }
  char text[96];
  // For example, 128 blocks in 12.34 s gives "128 blocks in 12.3 s".
  std::snprintf(text, sizeof text, "%d blocks in %.1f s", s.blocks, board.seconds);
  std::string line = options_.repeat ? "board " + std::to_string(board.board) + " " : "";
  line += ResultName(s.result);
  // A complete board shows its block count and time after a comma, any other board its message
  // after a colon; under --repeat the counts follow in parentheses.
  line += s.result == WriteEnding::Kind::Complete ? std::string(", ") + text : ": " + s.message;
  if (options_.repeat) line += " (" + Counts(board) + ")";
  PortLine& port = ports_[i];
  port.progress.reset();
  // The verdict stays on the port's line in the block after the bar is gone.
  port.verdict = options_.repeat ? Counts(board) : ResultName(s.result);
  port.status = s.message;
  KeepNext(err_);
  Say(i, line);
}

void StationOutput::Interrupted() {
  std::lock_guard lock(mutex_);
  // The terminal has echoed "^C" below the ports' lines; they are drawn again below it.
  if (drawn_) {
    // The newline moves below the echoed ^C, and clearing drawn_ stops ClearLines from moving up
    // over it, so the block is drawn fresh below.
    err_ << '\n';
    drawn_ = false;
    Redraw(true);
  }
}

std::string StationOutput::Table(const std::vector<PortTotals>& totals, bool repeat) {
  // The port column is at least as wide as its heading "port".
  std::size_t width = 4;
  for (const PortTotals& t : totals) width = std::max(width, TerminalSafe(t.port).size());
  std::ostringstream table;
  char row[128];
  if (repeat) {
    table << Padded("port", width) << "  written  failed  last failure\n";
  } else {
    table << Padded("port", width) << "  result     blocks  seconds  failure\n";
  }
  for (const PortTotals& t : totals) {
    const bool failedLast = t.ran && t.last.result != WriteEnding::Kind::Complete;
    if (repeat) {
      std::snprintf(row, sizeof row, "  %7d  %6d", t.written, t.failed);
      // The last failure is lastFailure, or the last board's message when none was kept and that
      // board did not complete.
      const std::string& lastFailure =
          t.lastFailure.empty() && failedLast ? t.last.message : t.lastFailure;
      table << Padded(TerminalSafe(t.port), width) << row;
      if (!lastFailure.empty()) table << "  " << TerminalSafe(lastFailure);
    } else {
      // %-9s left-aligns the result name in nine columns, so the row matches the heading's
      // spacing.
      std::snprintf(row, sizeof row, "  %-9s  %6d  %7.1f", ResultName(t.last.result), t.last.blocks,
                    t.seconds);
      table << Padded(TerminalSafe(t.port), width) << row;
      if (failedLast) table << "  " << TerminalSafe(t.last.message);
    }
    table << '\n';
  }
  return table.str();
}

void StationOutput::Finish(const std::vector<PortTotals>& totals, WriteEnding::Kind result,
                           const std::string& message) {
  std::lock_guard lock(mutex_);
  if (options_.json) {
    // The summary is one JSON line on stdout with the overall result and one object per port.
    Json ports = Json::array();
    for (const PortTotals& t : totals) {
      Json port = {{"port", t.port},
                   {"result", ResultName(t.last.result)},
                   {"message", t.last.message},
                   {"blocks", t.last.blocks},
                   {"seconds", Rounded(t.seconds, 3)}};
      if (options_.repeat) {
        port["written"] = t.written;
        port["failed"] = t.failed;
      }
      ports.push_back(std::move(port));
    }
    KeepNext(out_);
    out_ << JsonLine({{"result", ResultName(result)}, {"message", message}, {"ports", ports}})
         << '\n';
    out_.flush();
    return;
  }
  if (drawn_) {
    // The ports' lines stay as they ended; the table follows them.
    Redraw(true);
    // With drawn_ cleared, nothing later erases the ports' final lines; the table is printed after
    // them.
    drawn_ = false;
  }
  KeepNext(err_);
  err_ << Table(totals, options_.repeat);
  err_.flush();
}

// ---- PortOutput ----

void PortOutput::Begin() {
  // Clears the state the suppressions below depend on, so they start over.
  touched_ = false;
  syncShown_ = false;
  lastStatus_.clear();
}

void PortOutput::State(int from, int to) {
  // A station may wait for its board for hours: its re-sends of 0x00 are told once.
  if (repeat_ && !touched_ && syncShown_ && (to == 10 || to == 12)) return;
  // The first event to state 12 is still sent and sets syncShown_; under --repeat, later events to
  // 10 or 12 are then dropped until touched_.
  if (to == 12) syncShown_ = true;
  station_.Event(index_, event::State(from, to));
}

void PortOutput::Phase(WritePhase to) {
  // touched_ becomes true once ChipAnswered holds for a phase, which ends both suppressions.
  if (ChipAnswered(to)) touched_ = true;
}

void PortOutput::Status(const std::string& text) {
  // As its re-sends of 0x00, a station's wait for its next board tells its text once.
  const bool again = repeat_ && !touched_ && text == lastStatus_;
  lastStatus_ = text;
  if (!again) station_.Status(index_, text);
}

void PortOutput::BlockStatus(const std::string& text) {
  // Recorded so a later identical Status counts as a repeat, but sent only as an event, which only
  // --json shows.
  lastStatus_ = text;
  station_.Event(index_, event::Status(text));
}

void PortOutput::Block(uint32_t address, double ms, bool ok) {
  station_.Event(index_, event::Block(address, ms, ok));
}

void PortOutput::Skip(uint32_t first, uint32_t last) {
  station_.Event(index_, event::Skip(first, last));
}

void PortOutput::StrayAnswer(uint32_t address, uint8_t byte, bool early) {
  station_.Event(index_, event::StrayAnswer(address, byte, early));
}

}  // namespace tolvane::cli
