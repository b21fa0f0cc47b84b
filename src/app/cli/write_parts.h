#pragma once

// Pieces that a single write and a production line share.

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "sequence/control_sequence.h"
#include "window/Unit1.h"

namespace tolvane::cli {

// Monotonic seconds.
double SteadySeconds();
// "2024-05-01T09:41:07".
std::string LocalDateTime();

// Points the form at `port` and opens it as the window's FormCreate does. Returns
// why it is not open. A port that is this program's own terminal is never opened:
// it would leave the terminal raw; the CPU is still taken from the selector.
std::optional<std::string> OpenPort(TForm1& form, const std::string& port);

// The engine's time run `factor` times as fast as the wall clock, pauses shortened
// alike: at 20 a silent chip's 10 s ending comes after half a second. For the tests
// that run the built program against a simulated chip, where no test may wait out a
// real time-out; a real board needs real time.
class ScaledWriteClock final : public WriteClock {
 public:
  explicit ScaledWriteClock(uint32_t factor) : factor_(factor) {}
  // Wraps as the system tick does, so differences stay right across the wrap.
  uint32_t Tick() override { return system_.Tick() * factor_; }
  void Pause(uint32_t ms) override { system_.Pause(RealMs(ms)); }
  uint32_t RealMs(uint32_t ms) override { return (ms + factor_ - 1) / factor_; }
  std::string LocalTimeText() override { return system_.LocalTimeText(); }

 private:
  uint32_t factor_;
  SystemWriteClock system_;
};

// The factor asked for by the environment variable TOLVANE_TEST_TIME_SCALE, 2 to
// 100; nothing when it is unset or anything else.
std::optional<uint32_t> TestTimeScale();
// The run's clock: the system's, or scaled as TestTimeScale asks, which is then said
// on `err` when given.
std::unique_ptr<WriteClock> MakeWriteClock(std::ostream* err);

class WriteTracker;
// Runs `steps` on the form's open port with `clock` and reports it as the `when`
// ("before", "after") event. Nothing when there are none. False, with the failure
// shown, when the port refused a line.
bool RunControlLines(TForm1& form, WriteClock& clock, const char* when,
                     const std::vector<ControlStep>& steps, WriteTracker& tracker);
// After a run's blocks: the note when the USB adapter, not the line, set their pace.
void NoteAdapterLatency(WriteTracker& tracker, const std::string& port);

class BoardLog;
// The exit status once the log is looked at: a run that wrote its boards but lost
// their record in the log ends with 1, and says so.
int LogChecked(BoardLog& log, int status, std::ostream& err);

// Closes the port after the result is out; a failure here is shown, the result stands.
void CloseForm(TForm1& form, std::ostream& err);

}  // namespace tolvane::cli
