#pragma once

// tolvane-cli: the window's write, run from a terminal.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "app/cli/write_report.h"

namespace tolvane::cli {

enum ExitCode : int {
  kExitOk = 0,
  kExitRunFailed = 1,
  kExitUsage = 2,  // also a file missing or malformed
  kExitPort = 3,
  kExitInterrupted = 130,
};

struct Io {
  std::ostream& out;
  std::ostream& err;
  Terminal errTerminal;
};

// The whole program after the process set-up; returns the exit status.
int Main(int argc, const char* const* argv, Io& io);

std::string HelpText();

// What keeps a user from a device that is theirs to use, and the fix.
inline constexpr const char* kPermissionHint =
    "permission denied: add yourself to the dialout group (sudo usermod -aG dialout $USER) "
    "and log in again";

// 1 to 8 for "COM1" to "COM8" (any letter case), nothing otherwise.
std::optional<int> ComPortNumber(std::string_view text);

struct WriteArgs {
  std::string port;
  std::string boot;
  std::string firmware;
  int cpuIndex = 1;
  int bootRate = 19200;  // 9600 for boards clocked too slowly to lock at 19200
  bool skipOutside = false;
  bool monitor = false;
  bool json = false;
};
int RunWrite(const WriteArgs& args, Io& io);

struct InspectArgs {
  std::optional<std::string> boot;
  std::optional<std::string> firmware;
  int cpuIndex = 1;
  bool skipOutside = false;
  bool json = false;
};
int RunInspect(const InspectArgs& args, Io& io);

struct PortsArgs {
  std::optional<std::string> map;    // "COMn=DEVICE"
  std::optional<std::string> unmap;  // "COMn"
};
int RunPorts(const PortsArgs& args, Io& io);

}  // namespace tolvane::cli
