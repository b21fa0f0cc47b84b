#pragma once

// Steps that put a board in boot mode, or let it run, through the port's own
// lines: a fixture wires the chip's reset and mode pins to RTS and DTR. Given as
// text ("dtr=1,rts=1,wait=100,rts=0,wait=50") and run against the port with the
// engine's clock, so a test moves time instead of waiting.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comm/CommX.h"
#include "sequence/write_sequence.h"

namespace tolvane {

struct ControlStep {
  enum class Kind { Dtr, Rts, Break, Wait };
  Kind kind = Kind::Wait;
  uint32_t value = 0;  // 0 or 1 for a line, milliseconds for a break or a wait
  // As the user would write it: "dtr=1", "break=250".
  std::string Text() const;
  bool operator==(const ControlStep&) const = default;
};

// The longest break or wait one step may ask for.
inline constexpr uint32_t kControlStepMaxMs = 60000;

// The steps of `text`, comma-separated: dtr=0|1, rts=0|1, break=MS, wait=MS.
// Nothing, with `problem` naming the first bad step, when a step is wrong.
std::optional<std::vector<ControlStep>> ParseControlSequence(std::string_view text,
                                                             std::string& problem);

// The lines a sequence sets. Each call says whether the line could be set.
class ControlLines {
 public:
  virtual ~ControlLines() = default;
  virtual bool SetDTR(bool on) = 0;
  virtual bool SetRTS(bool on) = 0;
  virtual bool SetBreak(bool on) = 0;
};

class CommXControlLines final : public ControlLines {
 public:
  explicit CommXControlLines(TCustomCommX& comm) : comm_(comm) {}
  bool SetDTR(bool on) override { return comm_.SetDTR(on); }
  bool SetRTS(bool on) override { return comm_.SetRTS(on); }
  bool SetBreak(bool on) override { return comm_.SetBreak(on); }

 private:
  TCustomCommX& comm_;
};

struct ControlStepDone {
  ControlStep step;
  uint32_t atMs = 0;  // since the sequence began, when the step started
};

struct ControlRun {
  std::vector<ControlStepDone> steps;  // those that were run, the failed one last
  uint32_t ms = 0;                     // the whole sequence
  bool ok = true;
  std::string failure;   // why a line could not be set
  bool stopped = false;  // a stop cut a wait or a break short; no step ran after it
};

// How often a wait looks whether it is to stop.
inline constexpr uint32_t kControlLookMs = 20;

// Runs the steps in order; a line that cannot be set ends the run there. Waits
// and breaks take the clock's time, and end early once `stop` says so (looked at
// every kControlLookMs): a break is let go, and no later step runs.
ControlRun RunControlSequence(const std::vector<ControlStep>& steps, ControlLines& lines,
                              WriteClock& clock, const std::function<bool()>& stop = {});

}  // namespace tolvane
