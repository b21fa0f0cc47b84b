#pragma once

// tolvane-cli: the window's write, run from a terminal.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/cpu.h"
#include "app/cli/write_report.h"
#include "image/firmware_image.h"
#include "platform/serial.h"
#include "sequence/control_sequence.h"
#include "sequence/write_sequence.h"

namespace tolvane::cli {

enum ExitCode : int {
  kExitOk = 0,
  kExitRunFailed = 1,
  kExitUsage = 2,  // also a file missing or malformed
  kExitPort = 3,
};

// Enter at stdin's terminal, for a station that asks for the next board.
class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Forgets what was typed so far: a key pressed before the question is no answer.
  virtual void Drop() = 0;
  // Waits up to `ms` for Enter; true when it was pressed.
  virtual bool Enter(uint32_t ms) = 0;
  // No more will come (Ctrl-D, or the terminal gone): nobody is there to press Enter.
  virtual bool Ended() { return false; }
};

// A port's clock, for its limits and its waits alike.
using ClockMaker = std::function<std::unique_ptr<WriteClock>()>;

struct Io {
  std::ostream& out;
  std::ostream& err;
  Terminal errTerminal;
  Keyboard* keyboard = nullptr;            // none when stdin is not a terminal
  platform::PortMaker openPort = nullptr;  // none: the system's devices
  ClockMaker makeClock = nullptr;          // none: the system's clock
};

// The whole program after the process set-up; returns the exit status.
int Main(int argc, const char* const* argv, Io& io);
// The process set-up, then Main on the standard streams: all of main(). A test build
// may bring its own clock.
int ProcessMain(int argc, char** argv, ClockMaker makeClock = nullptr);

std::string HelpText();

// What keeps a user from a device that is theirs to use, and the fix.
inline constexpr const char* kPermissionHint =
    "permission denied: add yourself to the dialout group (sudo usermod -aG dialout $USER) "
    "and log in again";

// 1 to 8 for "COM1" to "COM8" (any letter case), nothing otherwise.
std::optional<int> ComPortNumber(std::string_view text);

// The device that `port` (COMn or a path) opens.
std::string DeviceOf(const std::string& port);
// Two port names that open the same device, through links or COM names.
bool SamePort(const std::string& a, const std::string& b);

// What tells a station that the next board is in place, so that nothing is sent to
// the board just written (still running its boot program) before it is out.
struct NextBoard {
  enum class Kind { Enter, Pause, Cts, Dsr, Dcd };
  Kind kind = Kind::Enter;
  double pauseSeconds = 0;  // Pause
};
// "pause:SECONDS", "cts", "dsr" or "dcd"; nothing when it is none of them.
std::optional<NextBoard> NextBoardOf(std::string_view text);

struct WriteArgs {
  std::vector<std::string> ports;  // one run of the engine each, side by side
  std::string boot;
  std::string firmware;
  Cpu cpu = kSh7144;
  int bootRate = 19200;  // 9600 for boards clocked too slowly to lock at 19200
  FirmwareFormat firmwareFormat = FirmwareFormat::Auto;
  uint32_t firmwareBase = 0;  // where a binary firmware's first byte goes
  int firmwareRate = 115200;  // the boot program's rate
  bool skipOutside = false;
  bool allowNoEndRecord = false;  // a file without end record loads
  bool monitor = false;
  bool json = false;
  bool repeat = false;             // a station: board after board until stopped
  NextBoard nextBoard;             // with repeat
  std::optional<std::string> log;  // one JSON line per board, appended
  // Control-line steps run before each board's boot-mode exchange and after each
  // board's run ends.
  std::vector<ControlStep> before;
  std::vector<ControlStep> after;
};
int RunWrite(const WriteArgs& args, Io& io);

struct InspectArgs {
  std::optional<std::string> boot;
  std::optional<std::string> firmware;
  Cpu cpu = kSh7144;
  FirmwareFormat firmwareFormat = FirmwareFormat::Auto;
  uint32_t firmwareBase = 0;
  bool skipOutside = false;
  bool allowNoEndRecord = false;
  bool json = false;
};
int RunInspect(const InspectArgs& args, Io& io);

struct PortsArgs {
  std::optional<std::string> map;    // "COMn=DEVICE"
  std::optional<std::string> unmap;  // "COMn"
};
int RunPorts(const PortsArgs& args, Io& io);

}  // namespace tolvane::cli
