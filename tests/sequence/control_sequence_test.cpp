// Control-line sequences: what the text allows, and what a run does to the lines
// and the clock.

#include "sequence/control_sequence.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "test_clock.h"

namespace {

using namespace tolvane;
using Kind = ControlStep::Kind;

// One table row for the parser. An empty `steps` means the text must be refused; `problem` is then
// matched only as a prefix of the message, so "step 2 is empty; steps are" covers the whole list
// of step forms.
struct ParseCase {
  const char* name;
  const char* text;
  std::vector<ControlStep> steps;  // empty: refused
  const char* problem;             // what the refusal says
};

void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.name;
}

// A text that parses has to come back unchanged when its steps are written out again, so no case
// may rely on spaces or upper case, which are refused anyway.
const ParseCase kParseCases[] = {
    {"BootModeFixture",
     "dtr=1,rts=1,wait=100,rts=0,wait=50",
     {{Kind::Dtr, 1}, {Kind::Rts, 1}, {Kind::Wait, 100}, {Kind::Rts, 0}, {Kind::Wait, 50}},
     ""},
    {"BreakAndLimits", "break=0,wait=60000", {{Kind::Break, 0}, {Kind::Wait, 60000}}, ""},
    {"Empty", "", {}, "no steps; steps are dtr=0|1, rts=0|1, break=MS and wait=MS"},
    {"TrailingComma", "dtr=1,", {}, "step 2 is empty; steps are"},
    {"UnknownName", "dtr=1,cts=1", {}, "\"cts=1\" is not a step"},
    {"NoValue", "rts", {}, "\"rts\" is not a step"},
    {"LineNotABit", "dtr=2", {}, "\"dtr=2\": dtr takes 0 or 1"},
    {"LineEmpty", "rts=", {}, "\"rts=\": rts takes 0 or 1"},
    {"WaitTooLong", "wait=60001", {}, "\"wait=60001\": wait takes milliseconds, 0 to 60000"},
    {"WaitNegative", "wait=-5", {}, "\"wait=-5\": wait takes"},
    {"WaitNotANumber", "break=1s", {}, "\"break=1s\": break takes milliseconds"},
    {"WaitOverflows", "wait=99999999999", {}, "\"wait=99999999999\": wait takes"},
    {"UpperCase", "DTR=1", {}, "\"DTR=1\" is not a step"},
    {"Spaces", "dtr=1, rts=1", {}, "\" rts=1\" is not a step"},
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, GivesTheStepsOrNamesTheBadOne) {
  const ParseCase& c = GetParam();
  std::string problem;
  const auto steps = ParseControlSequence(c.text, problem);
  if (c.steps.empty()) {
    EXPECT_FALSE(steps.has_value());
    // rfind from position 0 returns 0 only when `problem` starts with `c.problem`.
    EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << problem;
    return;
  }
  ASSERT_TRUE(steps.has_value()) << problem;
  EXPECT_EQ(*steps, c.steps);
  std::string again;
  // Joins each step's Text() with commas; "dtr=1,rts=1" must rebuild exactly.
  for (const ControlStep& step : *steps) again += (again.empty() ? "" : ",") + step.Text();
  EXPECT_EQ(again, c.text);
}

INSTANTIATE_TEST_SUITE_P(Texts, ParseTest, ::testing::ValuesIn(kParseCases),
                         [](const auto& param) { return std::string(param.param.name); });

// What the lines saw, with the clock's time of each call.
class RecordingLines final : public ControlLines {
 public:
  explicit RecordingLines(tolvane::testing::TestClock& clock) : clock_(clock) {}
  bool SetDTR(bool on) override { return Note("dtr", on); }
  bool SetRTS(bool on) override { return Note("rts", on); }
  bool SetBreak(bool on) override { return Note("break", on); }

  std::vector<std::string> calls;
  // Counts the calls from 0; the default of -1 matches no call, so every call is accepted.
  int refuseAt = -1;  // the call (from 0) that the port refuses

 private:
  bool Note(const char* line, bool on) {
    // Records the tick less 1000, so a clock that starts at 1000 reads 0.
    calls.push_back(std::to_string(clock_.Tick() - 1000) + " " + line + (on ? "+" : "-"));
    // Refuses only the call whose index equals refuseAt.
    return static_cast<int>(calls.size()) - 1 != refuseAt;
  }
  tolvane::testing::TestClock& clock_;
};

std::vector<ControlStep> Steps(const char* text) {
  std::string problem;
  // value() throws on a refused text, so this helper takes only texts that parse.
  return ParseControlSequence(text, problem).value();
}

TEST(ControlRunTest, SetsTheLinesInOrderAndTakesTheClocksTime) {
  tolvane::testing::TestClock clock;
  RecordingLines lines(clock);
  const ControlRun run =
      RunControlSequence(Steps("dtr=1,rts=1,wait=100,break=250,rts=0,wait=50"), lines, clock);
  EXPECT_TRUE(run.ok);
  // The break of 250 ms is two calls: it is raised at 100, after the first wait, and let go at
  // 350; rts=0 follows at once.
  EXPECT_EQ(lines.calls,
            (std::vector<std::string>{"0 dtr+", "0 rts+", "100 break+", "350 break-", "350 rts-"}));
  EXPECT_EQ(clock.Pauses(), (std::vector<uint32_t>{100, 250, 50}));
  ASSERT_EQ(run.steps.size(), 6u);
  std::vector<uint32_t> at;
  for (const ControlStepDone& done : run.steps) at.push_back(done.atMs);
  // Each step's start time: the first wait starts at 0 and ends at 100, the break ends at 350, and
  // the last wait of 50 brings the total to 400.
  EXPECT_EQ(at, (std::vector<uint32_t>{0, 0, 0, 100, 350, 350}));
  EXPECT_EQ(run.ms, 400u);
}

TEST(ControlRunTest, ARefusedLineEndsTheRunThereAndSaysWhich) {
  tolvane::testing::TestClock clock;
  // Sets the clock 16 ticks before it wraps, so the 20 ms wait crosses zero; run.ms stays 20
  // because the time is an unsigned difference.
  clock.Set(0xFFFFFFF0u);  // the tick wraps within the run
  RecordingLines lines(clock);
  // The first line call, rts=1, is refused: the wait before it is counted in the steps and nothing
  // after it runs.
  lines.refuseAt = 0;
  const ControlRun run = RunControlSequence(Steps("wait=20,rts=1,wait=100,rts=0"), lines, clock);
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.failure, "rts=1: the port refused the line");
  EXPECT_EQ(lines.calls.size(), 1u);
  ASSERT_EQ(run.steps.size(), 2u);
  EXPECT_EQ(run.steps.back().atMs, 20u);
  EXPECT_EQ(run.ms, 20u);
}

// A stop ends a wait or a break where it stands: a break is let go, nothing after runs.
struct StopCase {
  const char* name;
  const char* steps;
  // Measured from the tick taken just before the run, as the stop callback below does.
  uint32_t stopAt;  // ms into the run when the stop comes
  std::vector<std::string> calls;
  uint32_t ms;
};

void PrintTo(const StopCase& c, std::ostream* os) {
  *os << c.name;
}

class ControlStopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(ControlStopTest, EndsTheSequenceAtTheNextLook) {
  const StopCase& c = GetParam();
  tolvane::testing::TestClock clock;
  RecordingLines lines(clock);
  const uint32_t start = clock.Tick();
  const ControlRun run = RunControlSequence(Steps(c.steps), lines, clock,
                                            [&] { return clock.Tick() - start >= c.stopAt; });
  EXPECT_TRUE(run.ok);
  EXPECT_TRUE(run.stopped);
  EXPECT_EQ(lines.calls, c.calls);
  EXPECT_EQ(run.ms, c.ms);
  // A stop that ends the run still leaves ok true.
  for (const uint32_t pause : clock.Pauses()) EXPECT_LE(pause, kControlLookMs);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ControlStopTest,
    ::testing::Values(
        StopCase{"InAWait", "dtr=1,wait=60000,rts=1", 130, {"0 dtr+"}, 140},
        StopCase{
            "InABreak", "rts=1,break=60000,rts=0", 45, {"0 rts+", "0 break+", "60 break-"}, 60},
        StopCase{"BeforeTheFirstWait", "dtr=1,wait=100,rts=1", 0, {"0 dtr+"}, 0}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
