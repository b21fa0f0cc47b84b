/*
 * Turns a write's course into what people and scripts see. WriteTracker stands between the engine
 * and a RunOutput: during the firmware blocks it holds back state changes, merges runs of
 * consecutive skipped blocks into one skip event, times each block's round trip, builds progress
 * snapshots with rate and time left, and makes the RunSummary at the end. HumanOutput draws on
 * stderr, as a bar redrawn in place on a terminal or as throttled plain lines elsewhere, and sends
 * monitor text to stdout. JsonOutput writes one object per line to stdout, led by the port when it
 * has one, and repeats messages on stderr. Both remember the messages they have shown, so the
 * ending does not print the same one twice.
 */
#include "app/cli/write_report.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "app/cli/async_output.h"
#include "app/cli/json.h"
#include "app/cli/terminal_text.h"

namespace tolvane::cli {

namespace {

// Whole bytes below 1000, else kilobytes of 1000 with one decimal: 12345 gives "12.3 kB/s".
std::string Rate(double bytesPerSecond) {
  char text[32];
  if (bytesPerSecond < 1000) {
    std::snprintf(text, sizeof text, "%.0f B/s", bytesPerSecond);
  } else {
    std::snprintf(text, sizeof text, "%.1f kB/s", bytesPerSecond / 1000);
  }
  return text;
}

std::string TimeLeft(double seconds) {
  // A negative value means there is no estimate yet.
  if (seconds < 0) return "--:-- left";
  // Rounded to the nearest second: 3725.4 gives "1:02:05 left" and 59.6 gives "1:00 left".
  const long total = static_cast<long>(seconds + 0.5);
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld left", total / 3600, total / 60 % 60,
                  total % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld left", total / 60, total % 60);
  }
  return text;
}

int Percent(const ProgressSnapshot& p) {
  if (p.max <= 0) return 0;
  // The product is taken in long long so position*100 cannot overflow int, and clamped so
  // overshoot stays in 0..100; 5 of 8 gives 62.
  return static_cast<int>(std::clamp(static_cast<long long>(p.position) * 100 / p.max, 0LL, 100LL));
}

const char* kFirmware = "firmware";
const char* kBoot = "boot";

}  // namespace

bool ChipAnswered(WritePhase to) {
  // Idle, the boot-mode line, bit-rate sync and Ending do not show that the chip answered; every
  // other phase does.
  return to != WritePhase::Idle && to != WritePhase::BootModeLine &&
         to != WritePhase::BitRateSync && to != WritePhase::Ending;
}

void LoseLog(RunSummary& summary, const std::string& why) {
  // Only the first loss saves the chip's own result, so a second call cannot overwrite it with the
  // Failed set by the first.
  if (!summary.logLost) {
    summary.chip = summary.result;
    summary.chipMessage = summary.message;
  }
  summary.logLost = true;
  // The run as a whole then counts as failed, whatever the chip's result was.
  summary.result = WriteEnding::Kind::Failed;
  summary.message = why;
}

const char* ResultName(WriteEnding::Kind result) {
  switch (result) {
    case WriteEnding::Kind::Complete:
      return "complete";
    case WriteEnding::Kind::Suspended:
      return "suspended";
    case WriteEnding::Kind::Failed:
      break;
  }
  // Failed, and any value outside the enumerators, comes out as "failed".
  return "failed";
}

// ---- event ----

namespace event {

Json State(int from, int to) {
  return {{"event", "state"}, {"from", from}, {"to", to}};
}
Json Status(const std::string& text) {
  return {{"event", "status"}, {"text", text}};
}
Json Message(const std::string& text) {
  return {{"event", "message"}, {"text", text}};
}
Json Note(const std::string& text) {
  return {{"event", "note"}, {"text", text}};
}
Json LineError(const std::string& caption) {
  return {{"event", "line-error"}, {"text", caption}};
}
Json Block(uint32_t address, double ms, bool ok) {
  // The round trip goes out rounded to one decimal of a millisecond.
  return {{"event", "block"}, {"address", address}, {"ms", Rounded(ms, 1)}, {"ok", ok}};
}
Json Skip(uint32_t first, uint32_t last) {
  return {{"event", "skip"}, {"first", first}, {"last", last}};
}
Json StrayAnswer(uint32_t address, uint8_t byte, bool early) {
  return {{"event", "stray-answer"},
          {"address", address},
          {"byte", byte},
          {"kind", early ? "early" : "surplus"}};
}
Json Monitor(const std::string& text) {
  return {{"event", "monitor"}, {"text", text}};
}
Json ControlLines(const char* when, const ControlRun& run) {
  Json steps = Json::array();
  for (const ControlStepDone& done : run.steps) {
    steps.push_back({{"step", done.step.Text()}, {"ms", done.atMs}});
  }
  Json event = {
      {"event", "lines"}, {"when", when}, {"steps", steps}, {"ms", run.ms}, {"ok", run.ok}};
  // "failure" and "stopped" appear only when they apply, so a clean run's event has neither.
  if (!run.ok) event["failure"] = run.failure;
  if (run.stopped) event["stopped"] = true;
  return event;
}

Json Result(const RunSummary& s, double seconds) {
  Json result = {{"result", ResultName(s.result)},
                 {"message", s.message},
                 {"start", s.start},
                 {"end", s.end},
                 {"blocks", s.blocks},
                 {"skipped", s.skipped},
                 {"bytes", s.bytes},
                 {"seconds", Rounded(seconds, 3)}};
  // "chip" and "chip_message" appear only after a lost log line, and keep what the chip itself
  // ended with.
  if (s.logLost) {
    result["chip"] = ResultName(s.chip);
    result["chip_message"] = s.chipMessage;
  }
  return result;
}

}  // namespace event

// ---- ProgressThrottle ----

bool ProgressThrottle::RedrawDue(double now, bool force) {
  // Skipped within kRedrawSeconds of the last draw, unless it is forced, nothing has been drawn
  // yet (lastDraw_ negative), or the clock went backwards.
  if (!force && lastDraw_ >= 0 && now >= lastDraw_ && now - lastDraw_ < kRedrawSeconds) {
    return false;
  }
  lastDraw_ = now;
  return true;
}

bool ProgressThrottle::LineDue(const ProgressSnapshot& p) {
  // A new phase counts its percentage steps afresh.
  if (p.phase != lastPhase_) {
    lastPhase_ = p.phase;
    lastPercentStep_ = -1;
  }
  // A line is due each time Percent moves into a higher multiple of kLinePercentStep than was
  // printed last.
  const int step = Percent(p) / kLinePercentStep;
  // A final snapshot is printed unless its position was the last one printed, so the end shows
  // exactly once.
  const bool due = step > lastPercentStep_ || (p.final && lastPrinted_ != p.position);
  if (due) {
    lastPercentStep_ = step;
    lastPrinted_ = p.position;
  }
  // After a final snapshot both marks reset, so the next phase or board prints its first snapshot.
  if (p.final) {
    lastPercentStep_ = -1;
    lastPrinted_ = -1;
  }
  return due;
}

// ---- HumanOutput ----

std::string HumanOutput::BarText(const ProgressSnapshot& p, int width) {
  const bool firmware = p.phase == ProgressSnapshot::Phase::Firmware;
  char counts[96];
  if (firmware) {
    std::snprintf(counts, sizeof counts, "%d/%d written %d skipped %d", p.position, p.max,
                  p.written, p.skipped);
  } else {
    std::snprintf(counts, sizeof counts, "%d/%d bytes", p.position, p.max);
  }
  const std::string tail =
      std::string(counts) + "  " + Rate(p.bytesPerSecond) + "  " + TimeLeft(p.secondsLeft);
  char label[16];
  std::snprintf(label, sizeof label, "%-8s ", firmware ? kFirmware : kBoot);
  // The bar takes what the terminal leaves, between 10 and 30 cells.
  const int room = width - 3 - static_cast<int>(std::string_view(label).size() + tail.size()) - 3;
  const int cells = std::clamp(room, 10, 30);
  // Filled cells are in proportion to the position, clamped to 0..max: 3 of 8 over 20 cells fills
  // 7.
  const int filled = p.max > 0 ? static_cast<int>(static_cast<long long>(cells) *
                                                  std::clamp(p.position, 0, p.max) / p.max)
                               : 0;
  std::string line = label;
  line += '[';
  line.append(static_cast<std::size_t>(filled), '#');
  line.append(static_cast<std::size_t>(cells - filled), '-');
  line += "] ";
  line += tail;
  // Even a narrow terminal gets at least ten cells, so the line is cut to width less three (never
  // below 1) rather than letting it wrap and break the redraw.
  const auto limit = static_cast<std::size_t>(std::max(width - 3, 1));
  if (line.size() > limit) line.resize(limit);
  return line;
}

std::string HumanOutput::PlainText(const ProgressSnapshot& p) {
  char text[160];
  if (p.phase == ProgressSnapshot::Phase::Firmware) {
    std::snprintf(text, sizeof text, "%s %3d%% %d/%d blocks, written %d, skipped %d", kFirmware,
                  Percent(p), p.position, p.max, p.written, p.skipped);
  } else {
    std::snprintf(text, sizeof text, "%s %3d%% %d/%d bytes", kBoot, Percent(p), p.position, p.max);
  }
  return std::string(text) + ", " + Rate(p.bytesPerSecond) + ", " + TimeLeft(p.secondsLeft);
}

void HumanOutput::ClearBar() {
  // "\r" goes back to the start of the line and "\033[K" erases to its end; nothing is written
  // when no bar is on screen.
  if (terminal_.isTerminal && bar_) err_ << "\r\033[K";
}

void HumanOutput::DrawBar() {
  if (!terminal_.isTerminal || !bar_) return;
  err_ << '\r' << BarText(*bar_, terminal_.width) << "\033[K";
  err_.flush();
}

void HumanOutput::Line(const std::string& text) {
  // Remembered so that Result does not repeat the text; also handed to said_.
  shown_.insert(text);
  said_.Said(text);
  // The bar is cleared, the line printed in its place, and the bar drawn again under it.
  ClearBar();
  err_ << TerminalSafe(text) << '\n';
  DrawBar();
  err_.flush();
}

void HumanOutput::Progress(const ProgressSnapshot& p) {
  if (terminal_.isTerminal) {
    // When the phase changes, the old bar stays on a line of its own and a new bar starts under
    // it.
    if (bar_ && bar_->phase != p.phase) {
      err_ << '\n';
      bar_.reset();
    }
    // A new bar's first snapshot and every final one always draw; the rest wait for the throttle.
    // bar_ takes each snapshot even when it is not drawn, so the next draw shows the latest one.
    const bool draw = throttle_.RedrawDue(p.seconds, !bar_ || p.final);
    bar_ = p;
    if (draw) DrawBar();
    // A final snapshot ends the bar's line and forgets when it last drew, so the next phase's bar
    // draws at once.
    if (p.final) {
      err_ << '\n';
      err_.flush();
      bar_.reset();
      throttle_.ForgetRedraw();
    }
    return;
  }
  // Without a terminal there are no redraws, only the lines LineDue lets through.
  if (throttle_.LineDue(p)) {
    err_ << PlainText(p) << '\n';
    err_.flush();
  }
}

void HumanOutput::Interrupted() {
  // The terminal has echoed "^C" after the bar; carry on below it.
  if (terminal_.isTerminal && bar_) {
    err_ << '\n';
    err_.flush();
  }
}

void HumanOutput::Monitor(const std::string& text) {
  // Each complete monitor line goes to stdout with the bar lifted out of the way and put back
  // after.
  monitor_.Add(text, [&](const std::string& line) {
    ClearBar();
    out_ << line << '\n';
    out_.flush();
    DrawBar();
  });
}

void HumanOutput::Result(const RunSummary& summary) {
  KeepNext(err_);
  // A monitor line still unfinished is written out before the summary.
  monitor_.Flush([&](const std::string& line) {
    ClearBar();
    out_ << line << '\n';
    out_.flush();
    DrawBar();
  });
  // A bar still up is drawn once more with its latest values and left above the summary.
  if (bar_) {
    DrawBar();
    err_ << '\n';
    bar_.reset();
  }
  // A board written whose log line was lost: both are told.
  if (summary.result == WriteEnding::Kind::Complete ||
      (summary.logLost && summary.chip == WriteEnding::Kind::Complete)) {
    char text[160];
    std::snprintf(text, sizeof text, "Wrote %d blocks (%llu bytes), skipped %d, in %.1f s",
                  summary.blocks, static_cast<unsigned long long>(summary.bytes), summary.skipped,
                  summary.seconds);
    err_ << text << '\n';
  }
  // The ending's message is printed unless Line already showed the same text.
  if (summary.result != WriteEnding::Kind::Complete && !shown_.contains(summary.message)) {
    err_ << TerminalSafe(summary.message) << '\n';
  }
  if (summary.result == WriteEnding::Kind::Failed && summary.message == texts::kAdjustError) {
    err_ << "No clean 0x00 from the chip: check the wiring, the mode pins and the power; a "
            "board clocked below 8 MHz needs --boot-rate 9600\n";
  }
  err_.flush();
}

// ---- JsonOutput ----

void JsonOutput::Emit(Json object) {
  // With a port, a new object is built with "port" first and the event's keys after it.
  if (port_) {
    Json line = {{"port", *port_}};
    for (auto& [key, value] : object.items()) line[key] = std::move(value);
    object = std::move(line);
  }
  // One object to a line, flushed at once so a reader sees each event as it happens.
  out_ << JsonLine(std::move(object)) << '\n';
  out_.flush();
}

void JsonOutput::Tell(const std::string& text) {
  // With a port, its label leads the line on stderr so the ports' messages can be told apart.
  if (port_) err_ << label_ << ": ";
  err_ << TerminalSafe(text) << '\n';
  err_.flush();
}

void JsonOutput::Event(Json object) {
  Emit(std::move(object));
}

void JsonOutput::State(int from, int to) {
  Emit(event::State(from, to));
}

void JsonOutput::Status(const std::string& text) {
  Emit(event::Status(text));
}

void JsonOutput::Message(const std::string& text) {
  Emit(event::Message(text));
  // Messages and notes go both to the JSON stream and to people on stderr; they are remembered so
  // Ended does not tell them again.
  Tell(text);
  shown_.insert(text);
}

void JsonOutput::Note(const std::string& text) {
  Emit(event::Note(text));
  Tell(text);
  shown_.insert(text);
}

void JsonOutput::LineError(const std::string& caption) {
  Emit(event::LineError(caption));
}

void JsonOutput::ControlLines(const char* when, const ControlRun& run) {
  Emit(event::ControlLines(when, run));
}

void JsonOutput::Block(uint32_t address, double ms, bool ok) {
  Emit(event::Block(address, ms, ok));
}

void JsonOutput::Skip(uint32_t first, uint32_t last) {
  Emit(event::Skip(first, last));
}

void JsonOutput::StrayAnswer(uint32_t address, uint8_t byte, bool early) {
  Emit(event::StrayAnswer(address, byte, early));
}

void JsonOutput::Monitor(const std::string& text) {
  // Monitor text is emitted one complete line per event; a part line waits for its end or for
  // FlushMonitor.
  monitor_.Add(text, [&](const std::string& line) { Emit(event::Monitor(line)); });
}

void JsonOutput::FlushMonitor() {
  monitor_.Flush([&](const std::string& line) { Emit(event::Monitor(line)); });
}

void JsonOutput::Result(const RunSummary& summary) {
  Ended(summary, event::Result(summary, summary.seconds));
}

void JsonOutput::Ended(const RunSummary& summary, Json result) {
  // Monitor text still pending comes out before the result, which is the run's last object.
  FlushMonitor();
  KeepNext(out_);
  Emit(std::move(result));
  if (summary.result != WriteEnding::Kind::Complete && !shown_.contains(summary.message)) {
    Tell(summary.message);
  }
  // Cleared so that the next board's messages are told again.
  shown_.clear();
}

// ---- WriteTracker ----

void WriteTracker::Begin() {
  // Each per-run field is reset here, so one tracker can serve board after board.
  output_.Begin();
  begun_ = true;
  touched_ = false;
  ended_ = false;
  beginSeconds_ = seconds_();
  beginWall_ = wall_();
  lastStatus_.clear();
  runMessage_.clear();
  ending_.reset();
  phase_ = Phase::None;
  sent_ = written_ = skipped_ = 0;
  skipPending_ = false;
  roundTripsMs_.clear();
}

void WriteTracker::StateChanged(int from, int to) {
  // During the firmware blocks, state changes are held back: BlockSkipped drops a skip's step out
  // and back, and the rest come out before the next status, message, block or phase.
  if (phase_ == Phase::Firmware) {
    walkStates_.emplace_back(from, to);
    return;
  }
  output_.State(from, to);
}

void WriteTracker::FlushWalkStates() {
  for (const auto& [from, to] : walkStates_) output_.State(from, to);
  walkStates_.clear();
  skipStatusDue_ = false;
}

void WriteTracker::StatusText(const std::string& text) {
  lastStatus_ = text;
  if (phase_ == Phase::Firmware) {
    // The status text that follows a skip belongs to it and is swallowed, once.
    if (std::exchange(skipStatusDue_, false)) return;
    FlushWalkStates();
    output_.BlockStatus(text);
  } else {
    output_.Status(text);
  }
}

void WriteTracker::Message(const std::string& text) {
  FlushWalkStates();
  ++messages_;
  lastMessage_ = text;
  // A failure shows its box after the state has gone to 999, so this counts too. The
  // first one is the failure's own; a port error while the line is put back comes after.
  if (begun_ && runMessage_.empty()) runMessage_ = text;
  output_.Message(text);
}

void WriteTracker::ProgressPosition(int position) {
  position_ = position;
  // Progress is reported only inside a boot or firmware phase; otherwise the position is only
  // stored.
  if (phase_ != Phase::None) ReportProgress(false);
}

void WriteTracker::ProgressMax(int max) {
  max_ = max;
}

void WriteTracker::MonitorText(const std::string& text) {
  output_.Monitor(text);
}

void WriteTracker::PhaseChanged(WritePhase /*from*/, WritePhase to) {
  FlushSkips();
  FlushWalkStates();
  // touchedAt_ keeps the time of the run's first phase showing an answer from the chip.
  if (!touched_ && ChipAnswered(to)) {
    touched_ = true;
    touchedAt_ = seconds_();
  }
  output_.Phase(to);
  // Leaving a phase sends its final snapshot before the next phase is set up.
  if (phase_ == Phase::Boot) {
    // The last echoed byte moves the run on without a progress update of its own.
    if (to == WritePhase::BootStart) position_ = max_;
    ReportProgress(true);
    phase_ = Phase::None;
  } else if (phase_ == Phase::Firmware) {
    FlushSkips();
    ReportProgress(true);
    phase_ = Phase::None;
  }
  // The first report comes with the first progress or poll, after the phase's status text.
  if (to == WritePhase::BootDownload) {
    phase_ = Phase::Boot;
    phaseStart_ = seconds_();
  } else if (to == WritePhase::FirmwareBlocks) {
    phase_ = Phase::Firmware;
    phaseStart_ = seconds_();
    // Only the firmware phase resets the position; the boot phase keeps the position already set.
    position_ = 0;
  }
}

void WriteTracker::RunEnded(const WriteEnding& ending) {
  // Skips are flushed only for a begun run, state changes in any case; an ending that comes before
  // Begin is not kept.
  if (begun_) FlushSkips();
  FlushWalkStates();
  if (!begun_) return;
  ending_ = ending;
  ended_ = true;
}

void WriteTracker::BlockSent(uint32_t /*address*/) {
  FlushSkips();
  FlushWalkStates();
  ++sent_;
  // The send time that BlockAnswered measures the round trip from.
  sentAt_ = seconds_();
}

void WriteTracker::BlockSkipped(uint32_t address) {
  // Its step out and back, and the status text that follows, are this skip's.
  const std::size_t n = walkStates_.size();
  // When the last two held changes are a step and its way back, such as (3,4) then (4,3), they
  // belong to this skip and are dropped.
  if (n >= 2 && walkStates_[n - 2].first == walkStates_[n - 1].second &&
      walkStates_[n - 2].second == walkStates_[n - 1].first) {
    walkStates_.resize(n - 2);
  }
  FlushWalkStates();  // the block before it, answered
  skipStatusDue_ = true;
  ++skipped_;
  // A skip at the next block address extends the pending range; any other address flushes it and
  // starts a new one. Blocks at a, a+kBlockSize and a+2*kBlockSize give one skip event from a to
  // a+2*kBlockSize.
  if (skipPending_ && address == skipLast_ + WriteSequence::kBlockSize) {
    skipLast_ = address;
    return;
  }
  FlushSkips();
  skipPending_ = true;
  skipFirst_ = skipLast_ = address;
}

void WriteTracker::BlockAnswered(uint32_t address, bool ok) {
  FlushWalkStates();
  if (ok) ++written_;
  // Milliseconds since the latest BlockSent; kept for the note on adapter latency.
  const double ms = (seconds_() - sentAt_) * 1000.0;
  roundTripsMs_.push_back(ms);
  output_.Block(address, ms, ok);
}

void WriteTracker::FlushSkips() {
  if (!skipPending_) return;
  skipPending_ = false;
  output_.Skip(skipFirst_, skipLast_);
}

void WriteTracker::Poll() {
  if (phase_ != Phase::None) ReportProgress(false);
}

void WriteTracker::ReportProgress(bool final) {
  ProgressSnapshot p;
  p.final = final;
  p.position = position_;
  p.max = max_;
  p.seconds = seconds_() - phaseStart_;
  if (phase_ == Phase::Boot) {
    p.phase = ProgressSnapshot::Phase::Boot;
    // Boot rate is bytes per second of the phase, and time left is the remaining bytes at that
    // rate: 256 of 1024 bytes in 2 s gives 128 B/s and 6 s left.
    if (p.seconds > 0) p.bytesPerSecond = p.position / p.seconds;
    if (p.bytesPerSecond > 0) p.secondsLeft = std::max(0, p.max - p.position) / p.bytesPerSecond;
  } else {
    p.phase = ProgressSnapshot::Phase::Firmware;
    p.written = written_;
    p.skipped = skipped_;
    // The firmware rate counts written blocks only. Time left is the blocks still to send times
    // the seconds per written block: 20 to go, after 20 written in 10 s, gives 10 s.
    if (p.seconds > 0) p.bytesPerSecond = written_ * double{WriteSequence::kBlockSize} / p.seconds;
    if (written_ > 0) p.secondsLeft = std::max(0, blocksToWrite_ - sent_) * p.seconds / written_;
  }
  // A phase that reached its end shows no time left, whatever the estimate was.
  if (final && p.max > 0 && p.position >= p.max) p.secondsLeft = 0;
  output_.Progress(p);
}

RunSummary WriteTracker::Summary(WriteEnding::Kind result, std::string message) {
  RunSummary s;
  s.result = result;
  s.message = std::move(message);
  // Before Begin, the start is now and the duration 0.
  s.start = begun_ ? beginWall_ : wall_();
  s.end = wall_();
  s.blocks = written_;
  s.skipped = skipped_;
  // Bytes count written blocks only, worked out in 64 bits.
  s.bytes = static_cast<uint64_t>(written_) * WriteSequence::kBlockSize;
  s.seconds = begun_ ? seconds_() - beginSeconds_ : 0;
  return s;
}

RunSummary WriteTracker::Settle() {
  FlushSkips();
  FlushWalkStates();
  // With no ending recorded, the reason is the run's first message, or else the last status text.
  if (!ending_) {
    // Start refused the run: its message box says why.
    return Summary(WriteEnding::Kind::Failed, runMessage_.empty() ? lastStatus_ : runMessage_);
  }
  return Summary(ending_->kind, ending_->text);
}

void WriteTracker::Report(const RunSummary& summary) {
  // reported_ lets RunWrite's exception handler tell whether a result has already gone out.
  reported_ = true;
  output_.Result(summary);
}

RunSummary WriteTracker::SettleUnstarted(const std::string& message, WriteEnding::Kind result) {
  FlushWalkStates();
  return Summary(result, message);
}

RunSummary WriteTracker::FinishUnstarted(const std::string& message, WriteEnding::Kind result) {
  // For a run that never began, the summary has the given result and message, zero blocks, and a
  // start and end of now.
  RunSummary s = SettleUnstarted(message, result);
  Report(s);
  return s;
}

}  // namespace tolvane::cli
