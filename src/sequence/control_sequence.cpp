/*
 * Parses a comma-separated line-control sequence into steps and runs them against a port's lines
 * on the engine's clock. ParseControlSequence hands each part to ParseStep and stops at the first
 * bad one, leaving its message in `problem`. RunControlSequence sets lines through ControlLines,
 * spends waits and breaks in Rest, and records when each step began.
 */
#include "sequence/control_sequence.h"

#include <algorithm>
#include <charconv>

namespace tolvane {
namespace {

constexpr const char* kStepList = "steps are dtr=0|1, rts=0|1, break=MS and wait=MS";

// The whole text must be digits that fit 32 bits: "", "12a", "-1" or a value past 4294967295 all
// give nothing.
std::optional<uint32_t> Number(std::string_view text) {
  uint32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::optional<ControlStep> ParseStep(std::string_view text, std::string& problem) {
  const std::string quoted = "\"" + std::string(text) + "\"";
  // Only the first '=' splits, so "wait=1=2" gives the value "1=2", which Number refuses.
  const std::size_t eq = text.find('=');
  if (eq == std::string_view::npos) {
    problem = quoted + " is not a step; " + kStepList;
    return std::nullopt;
  }
  const std::string_view name = text.substr(0, eq);
  const std::string_view value = text.substr(eq + 1);
  ControlStep step;
  if (name == "dtr" || name == "rts") {
    step.kind = name == "dtr" ? ControlStep::Kind::Dtr : ControlStep::Kind::Rts;
    if (value != "0" && value != "1") {
      problem = quoted + ": " + std::string(name) + " takes 0 or 1";
      return std::nullopt;
    }
    step.value = value == "1" ? 1 : 0;
    return step;
  }
  if (name == "break" || name == "wait") {
    step.kind = name == "break" ? ControlStep::Kind::Break : ControlStep::Kind::Wait;
    const std::optional<uint32_t> ms = Number(value);
    if (!ms || *ms > kControlStepMaxMs) {
      problem = quoted + ": " + std::string(name) + " takes milliseconds, 0 to " +
                std::to_string(kControlStepMaxMs);
      return std::nullopt;
    }
    step.value = *ms;
    return step;
  }
  problem = quoted + " is not a step; " + kStepList;
  return std::nullopt;
}

// Rests `ms` on the clock; false when `stop` ended the rest first.
bool Rest(WriteClock& clock, uint32_t ms, const std::function<bool()>& stop) {
  if (!stop) {
    clock.Pause(ms);
    return true;
  }
  // Unsigned subtraction keeps the elapsed count right across a tick wrap. Example: ms 50 with
  // kControlLookMs 20 pauses 20, 20, then 10, checking stop before each.
  const uint32_t start = clock.Tick();
  for (;;) {
    if (stop()) return false;
    const uint32_t passed = clock.Tick() - start;
    if (passed >= ms) return true;
    clock.Pause(std::min(ms - passed, kControlLookMs));
  }
}

}  // namespace

std::string ControlStep::Text() const {
  switch (kind) {
    case Kind::Dtr:
      return "dtr=" + std::to_string(value);
    case Kind::Rts:
      return "rts=" + std::to_string(value);
    case Kind::Break:
      return "break=" + std::to_string(value);
    case Kind::Wait:
      break;
  }
  // Wait breaks out of the switch to this line, which also serves any value outside the enum.
  return "wait=" + std::to_string(value);
}

std::optional<std::vector<ControlStep>> ParseControlSequence(std::string_view text,
                                                             std::string& problem) {
  std::vector<ControlStep> steps;
  // An empty text is refused here, since the loop would otherwise report it as an empty first
  // step.
  if (text.empty()) {
    problem = std::string("no steps; ") + kStepList;
    return std::nullopt;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view part = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // A leading, trailing or doubled comma yields an empty part, reported by its one-based
    // position: ",wait=1" names step 1.
    if (part.empty()) {
      problem = "step " + std::to_string(steps.size() + 1) + " is empty; " + kStepList;
      return std::nullopt;
    }
    std::optional<ControlStep> step = ParseStep(part, problem);
    if (!step) return std::nullopt;
    steps.push_back(*step);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return steps;
}

ControlRun RunControlSequence(const std::vector<ControlStep>& steps, ControlLines& lines,
                              WriteClock& clock, const std::function<bool()>& stop) {
  ControlRun run;
  const uint32_t start = clock.Tick();
  for (const ControlStep& step : steps) {
    // Each step is recorded before it runs, so a failed step is the last entry and its atMs is its
    // start.
    run.steps.push_back({step, clock.Tick() - start});
    bool ok = true;
    switch (step.kind) {
      case ControlStep::Kind::Dtr:
        ok = lines.SetDTR(step.value != 0);
        break;
      case ControlStep::Kind::Rts:
        ok = lines.SetRTS(step.value != 0);
        break;
      case ControlStep::Kind::Break:
        ok = lines.SetBreak(true);
        if (ok) {
          // The break is let go even when a stop cut the rest short; a refused release still fails
          // the run.
          run.stopped = !Rest(clock, step.value, stop);
          ok = lines.SetBreak(false);
        }
        break;
      case ControlStep::Kind::Wait:
        run.stopped = !Rest(clock, step.value, stop);
        break;
    }
    if (!ok) {
      run.ok = false;
      run.failure = step.Text() + ": the port refused the line";
      break;
    }
    if (run.stopped) break;
  }
  run.ms = clock.Tick() - start;
  return run;
}

}  // namespace tolvane
