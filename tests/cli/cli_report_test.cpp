// How a write is followed and shown: skipped blocks merged into ranges, the ending
// told apart, and output fit for a terminal, a log file or a script.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "app/cli/async_output.h"
#include "app/cli/station_output.h"
#include "app/cli/write_report.h"
#include "text_lines.h"
#include "wait_for.h"

namespace tolvane::cli {
namespace {

using test::Lines;

// Records only what the merging tests check: each block as address, rounded milliseconds and ok or
// bad; each skip as an address range; and each summary passed to Result. All other calls are
// dropped.
class RecordingOutput final : public RunOutput {
 public:
  void State(int, int) override {}
  void Status(const std::string&) override {}
  void Message(const std::string&) override {}
  void Note(const std::string&) override {}
  void LineError(const std::string&) override {}
  void Block(uint32_t address, double ms, bool ok) override {
    // Adding 0.5 before truncating rounds to the nearest millisecond, so a 20 ms gap that comes
    // out as 19.9999999 or 20.0000001 prints 20 either way.
    events.push_back("block " + std::to_string(address) + " " + std::to_string(int(ms + 0.5)) +
                     (ok ? " ok" : " bad"));
  }
  void Skip(uint32_t first, uint32_t last) override {
    events.push_back("skip " + std::to_string(first) + "-" + std::to_string(last));
  }
  void Progress(const ProgressSnapshot&) override {}
  void Monitor(const std::string&) override {}
  void Result(const RunSummary& summary) override { results.push_back(summary); }

  std::vector<std::string> events;
  std::vector<RunSummary> results;
};

// The tracker's clock reads the field now, which tests move by hand, and its time stamp is fixed.
// output and now are declared before tracker, so both exist when tracker is built with references
// to them.
class TrackerTest : public ::testing::Test {
 protected:
  RecordingOutput output;
  double now = 100;
  WriteTracker tracker{output, [this] { return now; }, [] { return "2030-01-02T03:04:05"; }};
};

TEST_F(TrackerTest, MergesSkippedBlocksIntoRangesAroundWrittenOnes) {
  tracker.Begin();
  tracker.PhaseChanged(WritePhase::FirmwarePrepare, WritePhase::FirmwareBlocks);
  // Blocks lie 128 bytes apart: 0, 128 and 256 follow one another and become one range, reported
  // only when block 384 breaks the run.
  for (uint32_t a : {0u, 128u, 256u}) tracker.BlockSkipped(a);
  tracker.BlockSent(384);
  now += 0.020;
  // Sent at 100 s and answered at 100.020 s, so the block event shows 20 ms.
  tracker.BlockAnswered(384, true);
  tracker.BlockSkipped(512);
  tracker.BlockSkipped(640);
  tracker.BlockSkipped(1024);  // not next to 640: a range of its own
  // The last open range, 1024-1024, is reported once the walk's phase ends.
  tracker.PhaseChanged(WritePhase::FirmwareBlocks, WritePhase::Ending);
  const std::vector<std::string> expected = {"skip 0-256", "block 384 20 ok", "skip 512-640",
                                             "skip 1024-1024"};
  EXPECT_EQ(output.events, expected);
}

// A failed ending whose text is the failure's own, as WriteFailureText gives it.
WriteEnding Failure(WriteFailure failure) {
  return {WriteEnding::Kind::Failed, failure, WriteFailureText(failure)};
}

TEST_F(TrackerTest, EndsOnlyWhenAStartedRunReachesItsEnding) {
  // An ending before Begin is ignored. After Begin, a phase change alone does not end the run;
  // RunEnded does.
  tracker.RunEnded(Failure(WriteFailure::AdjustBitRate));
  EXPECT_FALSE(tracker.Ended());
  tracker.Begin();
  tracker.PhaseChanged(WritePhase::BootModeLine, WritePhase::BitRateSync);
  EXPECT_FALSE(tracker.Ended());
  tracker.RunEnded(Failure(WriteFailure::AdjustBitRate));
  EXPECT_TRUE(tracker.Ended());
}

// One way a run can end: the status texts and message boxes seen, the ending the engine reports,
// and the result and message the summary must carry.
struct Ending {
  const char* name;
  std::vector<std::string> statuses;
  std::vector<std::string> messages;  // shown during the run, after the statuses
  WriteEnding ending;                 // as the engine tells it
  WriteEnding::Kind result;
  std::string message;
};

void PrintTo(const Ending& c, std::ostream* os) {
  *os << c.name;
}

class EndingTest : public TrackerTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(EndingTest, TellsHowTheRunEnded) {
  // Text sent before Begin must not become the summary's message.
  tracker.Message("a message before Start does not count");
  tracker.Begin();
  for (const std::string& s : GetParam().statuses) tracker.StatusText(s);
  tracker.RunEnded(GetParam().ending);
  // Message boxes come after RunEnded, so the tracker must still take them into the summary that
  // Finish builds.
  for (const std::string& m : GetParam().messages) tracker.Message(m);
  const RunSummary summary = tracker.Finish();
  EXPECT_EQ(summary.result, GetParam().result);
  EXPECT_EQ(summary.message, GetParam().message);
  EXPECT_EQ(summary.start, "2030-01-02T03:04:05");
  // Finish hands its summary to the output's Result exactly once.
  ASSERT_EQ(output.results.size(), 1u);
}

// Complete and Suspended take the last status text. A box-only failure takes the box's text, not
// the status "Write adrs ...". A status-only failure takes its last status. In PulledCable the
// time-out, which came first, is the message, not the port error after it.
INSTANTIATE_TEST_SUITE_P(
    Endings, EndingTest,
    ::testing::Values(
        Ending{"Complete",
               {"Write adrs 0003FF80", "Writing complete. 12:00:00 - 12:00:09"},
               {},
               {WriteEnding::Kind::Complete, {}, "Writing complete. 12:00:00 - 12:00:09"},
               WriteEnding::Kind::Complete,
               "Writing complete. 12:00:00 - 12:00:09"},
        Ending{
            "Suspended",
            {"Write adrs 00001000", "!!! Writing was SUSPENDED !!! 12:00:00 - 12:00:04"},
            {},
            {WriteEnding::Kind::Suspended, {}, "!!! Writing was SUSPENDED !!! 12:00:00 - 12:00:04"},
            WriteEnding::Kind::Suspended,
            "!!! Writing was SUSPENDED !!! 12:00:00 - 12:00:04"},
        // A box-only failure: the status line still shows the last block.
        Ending{"BoxOnlyFailure",
               {"Write adrs 00001000"},
               {"Write ERROR !!!"},
               Failure(WriteFailure::WriteError),
               WriteEnding::Kind::Failed,
               "Write ERROR !!!"},
        // A status-only failure.
        Ending{"StatusOnlyFailure",
               {"Change the BitRate", "Illegal the Firmware"},
               {},
               Failure(WriteFailure::IllegalFirmware),
               WriteEnding::Kind::Failed,
               "Illegal the Firmware"},
        // A port that fails under the run: the exception's text.
        Ending{"PortFailure",
               {"Write adrs 00000080"},
               {"Error at StopBit setting"},
               {WriteEnding::Kind::Failed, WriteFailure::PortError, "Error at StopBit setting"},
               WriteEnding::Kind::Failed,
               "Error at StopBit setting"},
        // A pulled cable: the time-out is the failure, not the port error that
        // follows when the line is put back.
        Ending{"PulledCable",
               {"Write adrs 00000080"},
               {"Write TIME OUT !!!", "Error at StopBit setting"},
               Failure(WriteFailure::WriteTimeOut),
               WriteEnding::Kind::Failed,
               "Write TIME OUT !!!"}),
    [](const auto& p) { return std::string(p.param.name); });

// The block walk's status texts are told apart by the engine's phase, not by their words.
class WalkStatusTest : public ::testing::Test {
 protected:
  // Sends four status texts: one in FirmwarePrepare, two per-block texts in FirmwareBlocks, and
  // the completion in Ending. The clock stands still.
  void RunWalk(RunOutput& output) {
    WriteTracker tracker{output, [] { return 1.0; }, [] { return "2030-01-02T03:04:05"; }};
    tracker.Begin();
    tracker.PhaseChanged(WritePhase::SpeedChange, WritePhase::FirmwarePrepare);
    tracker.StatusText("Prepare the Firmware");
    tracker.PhaseChanged(WritePhase::FirmwarePrepare, WritePhase::FirmwareBlocks);
    tracker.StatusText("Skip adrs 00000000");
    tracker.StatusText("Write adrs 00000080");
    tracker.PhaseChanged(WritePhase::FirmwareBlocks, WritePhase::Ending);
    tracker.StatusText("Writing complete. 12:00:00 - 12:00:09");
  }
  std::ostringstream out;
  std::ostringstream err;
};

TEST_F(WalkStatusTest, PeopleSeeTheBarInsteadOfOneLineABlock) {
  HumanOutput human(out, err, Terminal{false, 80});
  RunWalk(human);
  const std::string text = err.str();
  EXPECT_EQ(text.rfind("Prepare the Firmware\n", 0), 0u) << text;
  // Both texts sent during FirmwareBlocks are dropped; the ones before and after are kept as
  // lines.
  EXPECT_EQ(text.find("adrs"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("Writing complete. 12:00:00 - 12:00:09\n")) << text;
}

TEST_F(WalkStatusTest, ScriptsGetEveryStatusText) {
  JsonOutput json(out, err);
  RunWalk(json);
  std::vector<std::string> statuses;
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) {
    // Only status events are compared; the other events of the walk are left out.
    if (line.rfind(R"({"event":"status")", 0) == 0) statuses.push_back(line);
  }
  // JSON keeps all four in order, including the per-block texts that the human output drops.
  const std::vector<std::string> expected = {
      R"({"event":"status","text":"Prepare the Firmware"})",
      R"({"event":"status","text":"Skip adrs 00000000"})",
      R"({"event":"status","text":"Write adrs 00000080"})",
      R"({"event":"status","text":"Writing complete. 12:00:00 - 12:00:09"})"};
  EXPECT_EQ(statuses, expected);
}

// The engine's own order of calls for a walk over blank blocks around one written
// block: a skipped block steps out and back and says "Skip adrs". Scripts get the
// skips merged into ranges, and the states and texts of the written block only.
TEST(WalkEventsTest, SkippedBlocksGiveOnlyTheirSkipEvents) {
  std::ostringstream out;
  std::ostringstream err;
  JsonOutput json(out, err);
  WriteTracker tracker{json, [] { return 1.0; }, [] { return "2030-01-02T03:04:05"; }};
  tracker.Begin();
  tracker.StateChanged(52, 60);
  tracker.PhaseChanged(WritePhase::FirmwarePrepare, WritePhase::FirmwareBlocks);
  // Mirrors the engine for one skipped block: state 60 to 62 and back, BlockSkipped, then the
  // "Skip adrs" status. Of all these, only the merged range may reach the output.
  const auto skip = [&](uint32_t address) {
    tracker.StateChanged(60, 62);
    tracker.StateChanged(62, 60);
    tracker.BlockSkipped(address);
    char text[32];
    // Ten characters of text, eight hex digits and the terminator fit in 32.
    std::snprintf(text, sizeof text, "Skip adrs %08X", address);
    tracker.StatusText(text);
  };
  // 32 blocks, 0 to 0xF80 (3968), which make the first range.
  for (uint32_t a = 0; a < 0x1000; a += 128) skip(a);
  tracker.StateChanged(60, 62);
  tracker.StateChanged(62, 64);
  tracker.BlockSent(0x1000);
  tracker.StatusText("Write adrs 00001000");
  tracker.BlockAnswered(0x1000, true);
  tracker.StateChanged(64, 60);
  // From 0x1080 (4224) to 0x3FF80 (262016), 2015 blocks in a second range; 0x1000, between the two
  // ranges, was written.
  for (uint32_t a = 0x1080; a < 0x40000; a += 128) skip(a);
  tracker.StateChanged(60, 62);
  tracker.StateChanged(62, 70);
  tracker.PhaseChanged(WritePhase::FirmwareBlocks, WritePhase::Ending);
  tracker.StatusText("Writing complete. 12:00:00 - 12:00:09");

  // Each range comes before the state change that follows it. The written block keeps its two
  // state changes, its status and a block event of 0.0 ms, since the clock stands still. The
  // changes after the last skip are kept because no skip follows them.
  const std::vector<std::string> expected = {
      R"({"event":"state","from":52,"to":60})",
      R"({"event":"skip","first":0,"last":3968})",
      R"({"event":"state","from":60,"to":62})",
      R"({"event":"state","from":62,"to":64})",
      R"({"event":"status","text":"Write adrs 00001000"})",
      R"({"event":"block","address":4096,"ms":0.0,"ok":true})",
      R"({"event":"state","from":64,"to":60})",
      R"({"event":"skip","first":4224,"last":262016})",
      R"({"event":"state","from":60,"to":62})",
      R"({"event":"state","from":62,"to":70})",
      R"({"event":"status","text":"Writing complete. 12:00:00 - 12:00:09"})"};
  EXPECT_EQ(Lines(out.str()), expected);
}

// A target that takes nothing until the test lets it.
class HeldTarget final : public std::streambuf {
 public:
  // Lets the held writer go on: the xsputn waiting now, and any later one, appends at once.
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::string Text() {
    std::lock_guard lock(mutex_);
    return text_;
  }
  // True once a writer has entered xsputn, whether or not it has been released.
  bool Writing() {
    std::lock_guard lock(mutex_);
    return writing_;
  }

 protected:
  // Runs on the async writer's thread. It marks itself as writing, then blocks on the condition
  // until Release, so the writer stays stuck with text in hand. The predicate form also covers
  // spurious wake-ups.
  std::streamsize xsputn(const char* text, std::streamsize size) override {
    std::unique_lock lock(mutex_);
    writing_ = true;
    changed_.wait(lock, [&] { return released_; });
    text_.append(text, static_cast<std::size_t>(size));
    return size;
  }
  // Returns c rather than eof, so a single put never fails the stream; only text that comes
  // through xsputn is kept.
  int_type overflow(int_type c) override { return c; }

 private:
  // Guards the three fields below between the writer's thread and the test's thread.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  bool writing_ = false;
  std::string text_;
};

// A reader that stops reading costs at most the limit: the oldest progress goes first,
// what is kept (each result) never does, and the order stays.
TEST(AsyncStreamTest, AStalledReaderLosesProgressNeverTheResults) {
  HeldTarget target;
  std::ostream to(&target);
  std::size_t dropped = 0;
  const std::string event(999, 'e');
  {
    AsyncStream stream(to);
    // The first line is flushed so that the writer takes it into xsputn and blocks there, leaving
    // every later line queued.
    stream.Stream() << "first\n" << std::flush;
    ASSERT_TRUE(test::WaitFor([&] { return target.Writing(); }, 10000));
    for (int board = 1; board <= 3; ++board) {
      // 1500 lines of 1000 bytes (999 characters and a newline) for each board: 4,500,000 bytes
      // over three boards, far past the limit.
      for (int i = 0; i < 1500; ++i) stream.Stream() << event << '\n' << std::flush;
      // Marks the next line, the board's result, as one that is never dropped.
      KeepNext(stream.Stream());
      stream.Stream() << "result " << board << '\n' << std::flush;
    }
    // Read before Release, while the writer is still held.
    dropped = stream.DroppedBytes();
    target.Release();
  }
  // The stream is destroyed before the text is read, so what it had queued is in text.
  const std::string text = target.Text();
  EXPECT_EQ(text.rfind("first\n", 0), 0u);
  // Of the 4,500,000 progress bytes, all but at most the limit must be dropped.
  EXPECT_GE(dropped, 3 * 1500 * 1000 - AsyncStream::kDroppableLimit);
  // What arrives is at most the limit plus 1000 bytes for the first line and the three results.
  EXPECT_LE(text.size(), AsyncStream::kDroppableLimit + 1000);
  std::size_t at = 0;
  // Each result is searched for from where the one before it was found, so the three must appear
  // in order.
  for (const char* result : {"result 1\n", "result 2\n", "result 3\n"}) {
    const std::size_t found = text.find(result, at);
    EXPECT_NE(found, std::string::npos) << result;
    // A missing result leaves the search position where it was, so one failure does not hide the
    // next.
    at = found == std::string::npos ? at : found;
  }
  EXPECT_TRUE(text.ends_with("result 3\n"));
}

// A firmware-phase snapshot out of 2048 blocks. A quarter of the position counts as written and
// the rest as skipped: position 1000 gives 250 written and 750 skipped. The rate and the time left
// are fixed.
ProgressSnapshot Firmware(int position, double seconds, bool final = false) {
  ProgressSnapshot p;
  p.phase = ProgressSnapshot::Phase::Firmware;
  p.position = position;
  p.max = 2048;
  p.written = position / 4;
  p.skipped = position - p.written;
  p.seconds = seconds;
  p.bytesPerSecond = 6100;
  p.secondsLeft = 7;
  p.final = final;
  return p;
}

TEST(HumanOutput, WritesPlainLinesEveryFewPercentWithoutCarriageReturns) {
  std::ostringstream out;
  std::ostringstream err;
  HumanOutput human(out, err, Terminal{false, 80});
  human.Status("Prepare the Firmware");
  // Positions 0 to 2048 over 0 to 20.48 s, each one after a per-block status.
  for (int position = 0; position <= 2048; ++position) {
    human.BlockStatus("Skip adrs 00000080");  // per-block texts are the bar's business
    human.Progress(Firmware(position, position * 0.01));
  }
  // The final snapshot repeats 100%, and the line count below shows it adds no line of its own.
  human.Progress(Firmware(2048, 21, true));
  human.Status("Writing complete. 12:00:00 - 12:00:21");

  const std::string text = err.str();
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.find("Skip adrs"), std::string::npos);
  EXPECT_EQ(text.rfind("Prepare the Firmware\n", 0), 0u);
  const auto lines = std::count(text.begin(), text.end(), '\n');
  // The two texts, and 0 %, 10 % ... 100 %.
  EXPECT_EQ(lines, 2 + 11);
  EXPECT_NE(text.find("firmware 100% 2048/2048 blocks"), std::string::npos);
  EXPECT_TRUE(text.ends_with("Writing complete. 12:00:00 - 12:00:21\n"));
}

TEST(HumanOutput, RedrawsTheBarInPlaceAtMostTenTimesASecond) {
  std::ostringstream out;
  std::ostringstream err;
  constexpr int kWidth = 60;
  HumanOutput human(out, err, Terminal{true, kWidth});
  // 1000 updates over one second.
  for (int i = 0; i < 1000; ++i) human.Progress(Firmware(i, i * 0.001));
  human.Progress(Firmware(2048, 1.0, true));

  const std::string text = err.str();
  const auto draws = std::count(text.begin(), text.end(), '\r');
  // At most ten drawings a second over one second gives about ten; the first drawing and the final
  // one allow up to 12.
  EXPECT_GE(draws, 10);
  EXPECT_LE(draws, 12);
  // The last drawing ends by erasing the rest of the line and moving to a new one.
  EXPECT_TRUE(text.ends_with("0:00 left\033[K\n") || text.ends_with("\033[K\n")) << text;
  // Each drawing fits the terminal with room for an echoed ^C.
  std::size_t start = 0;
  while ((start = text.find('\r', start)) != std::string::npos) {
    // A drawing runs from its \r to the ESC of the \033[K after it; at width 60 it may take 57
    // characters.
    const std::size_t end = text.find('\033', start);
    EXPECT_LE(end - start - 1, static_cast<std::size_t>(kWidth - 3));
    // Steps past this \r so that the next search finds the next drawing.
    ++start;
  }
}

TEST(HumanOutput, KeepsTheBarBelowLinesPrintedMeanwhile) {
  std::ostringstream out;
  std::ostringstream err;
  HumanOutput human(out, err, Terminal{true, 80});
  // A bar is on screen when the message arrives.
  human.Progress(Firmware(10, 0.5));
  human.Message("Write ERROR !!!");
  human.Monitor("AA AA ");
  // Monitor text goes to stdout unchanged, joined as it was sent, and leaves stderr and the bar
  // alone.
  human.Monitor("CD \n");
  const std::string text = err.str();
  // Erased, the line printed, the bar drawn again.
  EXPECT_NE(text.find("\r\033[KWrite ERROR !!!\n\rfirmware "), std::string::npos) << text;
  EXPECT_EQ(out.str(), "AA AA CD \n");
}

TEST(HumanOutput, PrintsAnEndingsTextOnceAndOnlyWhenNotShownYet) {
  std::ostringstream out;
  std::ostringstream err;
  HumanOutput human(out, err, Terminal{});
  human.Message("Write ERROR !!!");
  RunSummary failed;
  failed.message = "Write ERROR !!!";
  // Its message was already shown by Message, so Result adds nothing.
  human.Result(failed);
  // Stopped before Start: no status line has said so.
  RunSummary stopped;
  stopped.result = WriteEnding::Kind::Suspended;
  stopped.message = "stopped by SIGTERM before the write started";
  // This text never reached the screen, so Result prints it.
  human.Result(stopped);
  EXPECT_EQ(err.str(), "Write ERROR !!!\nstopped by SIGTERM before the write started\n");
}

TEST(JsonOutput, WritesOneObjectALineAndTheFailureTextOnStderr) {
  std::ostringstream out;
  std::ostringstream err;
  JsonOutput json(out, err);
  json.State(60, 62);
  json.Status("Illegal \"the\" Firmware");
  json.Skip(0, 256);
  // 12.34 ms is written with one decimal, as 12.3.
  json.Block(384, 12.34, true);
  json.Monitor("00 AA ");
  RunSummary summary;
  summary.result = WriteEnding::Kind::Failed;
  summary.message = "Illegal the Firmware";
  summary.blocks = 1;
  summary.bytes = 128;
  // A failed result also writes its message to stderr, the only line there.
  json.Result(summary);

  const std::vector<std::string> lines = Lines(out.str());
  // Five events and the result line.
  ASSERT_EQ(lines.size(), 6u);
  for (const std::string& line : lines) {
    EXPECT_EQ(line.front(), '{');
    EXPECT_EQ(line.back(), '}');
  }
  EXPECT_EQ(lines[0], R"({"event":"state","from":60,"to":62})");
  // Quotes inside a text are escaped as JSON requires.
  EXPECT_EQ(lines[1], R"({"event":"status","text":"Illegal \"the\" Firmware"})");
  EXPECT_EQ(lines[2], R"({"event":"skip","first":0,"last":256})");
  EXPECT_EQ(lines[3], R"({"event":"block","address":384,"ms":12.3,"ok":true})");
  EXPECT_EQ(lines[4], R"({"event":"monitor","text":"00 AA "})");
  // Only the start of the result line is fixed; the fields after the message are not compared.
  EXPECT_EQ(lines[5].rfind(R"({"result":"failed","message":"Illegal the Firmware",)", 0), 0u);
  EXPECT_EQ(err.str(), "Illegal the Firmware\n");
}

TEST(JsonOutput, DoesNotRepeatAMessageBoxOnStderr) {
  std::ostringstream out;
  std::ostringstream err;
  JsonOutput json(out, err);
  json.Message("Write ERROR !!!");
  RunSummary summary;
  summary.message = "Write ERROR !!!";
  // The message box already put the text on stderr, so the result does not add it again.
  json.Result(summary);
  EXPECT_EQ(err.str(), "Write ERROR !!!\n");
}

}  // namespace
}  // namespace tolvane::cli

namespace tolvane::cli {
namespace {

// A port named with control characters reaches the terminal written out, in the
// lines' prefixes and in the table; JSON keeps the name as given.
TEST(StationOutputTest, ShowsAPortNameWithControlCharactersWrittenOut) {
  // ESC, BEL and newline inside the name. shown is the same name written out, with hex in upper
  // case and \n for the newline.
  const std::string port = "/dev/tty\x1b[2J\a\nX";
  const std::string shown = "/dev/tty\\x1B[2J\\x07\\nX";
  // Both output modes must keep the raw bytes off stderr.
  for (const bool json : {false, true}) {
    std::ostringstream out;
    std::ostringstream err;
    StationOutput line(out, err, {json, false, Terminal{}}, {port, "/dev/ttyS0"},
                       [] { return 0.0; });
    // A message for port 0, the first in the list, is shown with that port's name in front.
    line.Message(0, "Can not open the COM port");
    PortTotals totals;
    totals.port = port;
    totals.ran = true;
    totals.last.result = WriteEnding::Kind::Failed;
    totals.last.message = "Can not open the COM port";
    line.Finish({totals}, WriteEnding::Kind::Failed, "1 of 1 ports failed");
    SCOPED_TRACE(err.str());
    EXPECT_EQ(err.str().find('\x1b'), std::string::npos);
    EXPECT_EQ(err.str().find('\a'), std::string::npos);
    EXPECT_NE(err.str().find(shown + ": Can not open the COM port\n"), std::string::npos);
    if (json) {
      EXPECT_NE(out.str().find(R"("port":"/dev/tty\u001b[2J\u0007\nX")"), std::string::npos)
          << out.str();
    } else {
      EXPECT_NE(err.str().find(shown + "  failed "), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tolvane::cli
