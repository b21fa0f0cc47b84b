/*
 * Links the command line to the window's form and supplies the clocks a run uses. OpenPort sets
 * the form's CommX1 to the port before FormCreate opens it, and turns a failed open into a message
 * that gives the platform's reason. RunControlLines drives the open port's lines, and
 * NoteAdapterLatency reads the tracker's block round trips once the blocks are done. CloseForm and
 * LogChecked run after the result: a problem is written to err, and the result or status that was
 * already decided stays.
 */
#include "app/cli/write_parts.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/cli/adapter_note.h"
#include "app/cli/cli.h"
#include "app/cli/line_output.h"
#include "app/cli/terminal.h"
#include "app/cli/terminal_text.h"
#include "platform/interrupt.h"
#include "platform/local_time.h"
#include "platform/serial.h"

namespace tolvane::cli {

// Seconds from the steady clock's own epoch; only differences between two calls mean anything.
double SteadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string LocalDateTime() {
  const platform::LocalTime now = platform::LocalTimeNow();
  char text[32];
  // Every field is zero-padded to a fixed width, so 9:41:07 on 1 May comes out with T09:41:07.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", now.year, now.month, now.day,
                now.hour, now.minute, now.second);
  return text;
}

std::optional<uint32_t> TestTimeScale() {
  const char* text = std::getenv("TOLVANE_TEST_TIME_SCALE");
  if (text == nullptr) return std::nullopt;
  const std::string_view digits(text);
  // Only one to three decimal digits are taken, so strtoul cannot overflow, and a sign, a space or
  // a trailing "20x" is refused rather than half-read.
  if (digits.empty() || digits.size() > 3 ||
      digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  const auto factor = static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
  // Neither 1 nor 0 is accepted: 1 would change nothing, and 0 would divide by zero in RealMs.
  if (factor < 2 || factor > 100) return std::nullopt;
  return factor;
}

std::unique_ptr<WriteClock> MakeWriteClock(std::ostream* err) {
  const auto scale = TestTimeScale();
  // Unset or invalid: the engine runs on real time.
  if (!scale) return std::make_unique<SystemWriteClock>();
  if (err != nullptr) {
    // Said aloud, so that the variable left set by mistake is seen at once.
    *err << "tolvane-cli: time runs " << *scale
         << " times as fast (TOLVANE_TEST_TIME_SCALE): for tests against a simulated chip\n";
  }
  return std::make_unique<ScaledWriteClock>(*scale);
}

namespace {

// What the component's one message leaves out: why the device did not open.
std::string WhyNotOpened(const std::string& port, const platform::OpenFailure& failure) {
  switch (failure.reason) {
    case platform::OpenError::None:
      return "";
    case platform::OpenError::NoSuchDevice: {
      // When the port name maps to a different device, both are named, as in "name (device) does
      // not exist".
      const std::string device = DeviceOf(port);
      return (device == port ? port : port + " (" + device + ")") + " does not exist";
    }
    case platform::OpenError::Busy:
      return port + " is in use by another program";
    case platform::OpenError::NoPermission:
      return kPermissionHint;
    case platform::OpenError::NotSerial:
      return port + " is not a serial device";
    case platform::OpenError::Other:
      break;
  }
  // Other, and any value outside the listed reasons, falls back to the platform's own text.
  return port + ": " + failure.text;
}

}  // namespace

std::optional<std::string> OpenPort(TForm1& form, const std::string& port) {
  // A COM-style name sets a port number; any other name is taken as a device path.
  if (const auto number = ComPortNumber(port)) {
    form.CommX1().SetPortNo(*number);
  } else {
    form.CommX1().SetDevicePath(port);
  }
  // The check comes after the form is pointed at the port and before FormCreate could open it.
  // RadioGroup1Click still runs, so the CPU is taken from the selector.
  if (const std::string device = DeviceOf(port); IsOwnTerminal(device)) {
    form.RadioGroup1Click();
    return (device == port ? port : port + " (" + device + ")") +
           " is this program's own terminal; give the serial port the board is on";
  }
  platform::WorkersIgnoreInterrupts quietWorkers;
  try {
    form.FormCreate();
  } catch (const std::exception& e) {
    std::string message = e.what();
    // The exception's text comes first, and the reason is added only when there is one; None gives
    // an empty reason.
    const std::string why = WhyNotOpened(port, form.CommX1().LastOpenFailure());
    if (!why.empty()) message += ": " + why;
    return message;
  }
  return std::nullopt;
}

int LogChecked(BoardLog& log, int status, std::ostream& err) {
  const std::string incomplete = log.IncompleteText();
  if (incomplete.empty()) return status;
  err << "tolvane-cli: " << TerminalSafe(incomplete) << '\n';
  err.flush();
  // A failure status is kept as it is; only success becomes kExitRunFailed once boards are missing
  // from the log.
  return status == kExitOk ? kExitRunFailed : status;
}

void CloseForm(TForm1& form, std::ostream& err) {
  try {
    // By now the result is out, so an exception here is only shown and is not rethrown.
    form.FormDestroy();
  } catch (const std::exception& e) {
    err << TerminalSafe(e.what()) << '\n';
    err.flush();
  }
}

bool RunControlLines(TForm1& form, WriteClock& clock, const char* when,
                     const std::vector<ControlStep>& steps, WriteTracker& tracker) {
  // With no steps, the port is not touched and no event is reported.
  if (steps.empty()) return true;
  CommXControlLines lines(form.CommX1());
  const ControlRun run = RunControlSequence(steps, lines, clock);
  // The event is reported whether or not the steps succeeded; a failure also goes to Exception
  // under the option's name, as in "--before ...".
  tracker.ControlLines(when, run);
  if (run.ok) return true;
  tracker.Exception(std::string("--") + when + " " + run.failure);
  return false;
}

void NoteAdapterLatency(WriteTracker& tracker, const std::string& port) {
  // The packet's wire time is worked out at this fixed rate, whatever rate the port actually runs
  // at.
  constexpr int kFirmwareBitRate = 115200;  // the boot program's
#ifdef _WIN32
  constexpr NoteSystem kSystem = NoteSystem::Windows;
#else
  constexpr NoteSystem kSystem = NoteSystem::Linux;
#endif
  const auto note = AdapterLatencyNote(tracker.RoundTripsMs(), PacketWireMs(kFirmwareBitRate),
                                       kSystem, DeviceOf(port));
  // No note when AdapterLatencyNote finds nothing to say about the round trips.
  if (note) tracker.Note(note->text);
}

}  // namespace tolvane::cli
