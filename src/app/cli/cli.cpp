/*
 * Turns tolvane-cli's command line into one of three commands (write, inspect, ports), checks
 * every option's value, and hands a filled argument struct to RunWrite, RunInspect or RunPorts.
 * Main picks the command's option table, Parse sorts the arguments into a Parsed (single values,
 * ordered lists for repeatable options, and flags), and the command's function converts and
 * cross-checks them. Any usage error goes to stderr and ends with kExitUsage. When --json was
 * given to write or inspect, a usage error also prints one JSON object on stdout, so a reader of
 * that stream still gets its final line. The exported helpers name COM ports, parse --next-board
 * and tell whether two port names reach the same device.
 */
#include "app/cli/cli.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <vector>

#include "app/cli/json.h"
#include "platform/port_names.h"

#ifndef TOLVANE_VERSION
// Used only when the build does not define the version; --version prints whichever text is in
// effect.
#define TOLVANE_VERSION "unknown"
#endif

namespace tolvane::cli {

namespace {

constexpr const char* kProgram = "tolvane-cli";

// One accepted option of a command. takesValue false makes it a flag, which may not carry
// "=value". repeatable lets it appear more than once, with every value kept in Parsed::lists.
struct OptionSpec {
  std::string_view name;  // without the dashes
  bool takesValue;
  bool repeatable = false;
};

// Only "port" is repeatable here. For any other option, a second appearance is a usage error, so a
// later value never silently overrides an earlier one.
constexpr OptionSpec kWriteOptions[] = {{"port", true, true},
                                        {"boot", true},
                                        {"firmware", true},
                                        {"cpu", true},
                                        {"boot-rate", true},
                                        {"skip-outside", false},
                                        {"monitor", false},
                                        {"json", false},
                                        {"repeat", false},
                                        {"log", true},
                                        {"next-board", true},
                                        {"firmware-format", true},
                                        {"firmware-base", true},
                                        {"firmware-rate", true},
                                        {"before", true},
                                        {"after", true},
                                        {"allow-no-end-record", false}};
// Shares names and meanings with write's options. Port, rate and station options are absent, so
// giving them to inspect is an "unknown option" error.
constexpr OptionSpec kInspectOptions[] = {{"cpu", true},           {"boot", true},
                                          {"firmware", true},      {"skip-outside", false},
                                          {"json", false},         {"firmware-format", true},
                                          {"firmware-base", true}, {"allow-no-end-record", false}};
// --map and --unmap each take a value. Ports checks that they are not given together.
constexpr OptionSpec kPortsOptions[] = {{"map", true}, {"unmap", true}};

// Parse's result. The std::less<> comparators let a string_view name be looked up without building
// a std::string.
struct Parsed {
  // One entry per valued option. emplace never replaces, so for a repeatable option this holds its
  // first value only.
  std::map<std::string, std::string, std::less<>> values;
  // Every value of a repeatable option, in command-line order: "--port COM1 --port COM2" gives
  // values["port"] = "COM1" and lists["port"] = {"COM1", "COM2"}.
  std::map<std::string, std::vector<std::string>, std::less<>> lists;  // repeatable ones
  // The names of options given without a value, such as json or repeat.
  std::set<std::string, std::less<>> flags;

  // Returns a copy of the option's value, or nothing when it was not given.
  std::optional<std::string> Value(std::string_view name) const {
    const auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  bool Flag(std::string_view name) const { return flags.contains(name); }
};

// Reads "--name value" and "--name=value"; returns the error, or nothing.
std::optional<std::string> Parse(std::span<const std::string_view> args,
                                 std::span<const OptionSpec> specs, std::string_view command,
                                 Parsed& parsed) {
  // Positional arguments are refused, so the command name must already be stripped from `args`.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Rejects a bare "--" and anything without the double dash. Single-dash short options are
    // therefore unknown here, since -h is handled in Main.
    if (arg.substr(0, 2) != "--" || arg.size() == 2) {
      return "unexpected argument '" + std::string(arg) + "'";
    }
    std::string_view name = arg.substr(2);
    std::optional<std::string_view> inlineValue;
    // Splits at the first '=' only, so "--log=a=b.json" gives the name "log" and the value
    // "a=b.json".
    if (const auto eq = name.find('='); eq != std::string_view::npos) {
      inlineValue = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    // A linear search of the command's small table. A name not in it is reported together with the
    // command it was given to.
    const OptionSpec* spec = nullptr;
    for (const OptionSpec& s : specs) {
      if (s.name == name) spec = &s;
    }
    if (!spec) return "unknown option --" + std::string(name) + " for " + std::string(command);
    // Checks both maps, so a second appearance is caught whether the option is a flag or takes a
    // value.
    if (!spec->repeatable && (parsed.values.contains(name) || parsed.flags.contains(name))) {
      return "option --" + std::string(name) + " given twice";
    }
    // "--json=1" is an error rather than a flag with an ignored value.
    if (!spec->takesValue) {
      if (inlineValue) return "option --" + std::string(name) + " takes no value";
      parsed.flags.emplace(name);
      continue;
    }
    // The next argument is taken as the value even if it starts with "--": "--log --json" logs to
    // a file named "--json" and leaves json unset.
    if (!inlineValue) {
      if (i + 1 >= args.size()) return "option --" + std::string(name) + " needs a value";
      inlineValue = args[++i];
    }
    // Catches "--boot=" and an empty quoted argument alike. No option accepts an empty value.
    if (inlineValue->empty()) return "option --" + std::string(name) + " needs a value";
    parsed.values.emplace(std::string(name), std::string(*inlineValue));
    // A repeatable option gets both entries, which is why Write can look it up in lists whenever
    // values has it.
    if (spec->repeatable) parsed.lists[std::string(name)].emplace_back(*inlineValue);
  }
  return std::nullopt;
}

// Lowercases ASCII only. The unsigned char cast keeps std::tolower defined for bytes above 0x7F.
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// sh7144 when none is given, as in the window.
std::optional<Cpu> CpuOf(const std::optional<std::string>& name) {
  // A given name is matched without regard to case by CpuOfOption. Nothing is returned only when a
  // name was given and matched no CPU.
  if (!name) return kSh7144;
  return CpuOfOption(*name);
}

// The boot mode's bit-rate adjustment works at these two rates only.
std::optional<int> BootRateOf(const std::optional<std::string>& text) {
  // Exact text matching, so "019200" or "19200.0" is refused. An absent option gives 19200.
  if (!text) return 19200;
  if (*text == "19200") return 19200;
  if (*text == "9600") return 9600;
  return std::nullopt;
}

// Accepts only the exact decimal text of a listed rate; "115200 " with a trailing space fails. An
// absent option gives 115200.
std::optional<int> FirmwareRateOf(const std::optional<std::string>& text) {
  if (!text) return 115200;
  for (const int rate : {9600, 19200, 38400, 57600, 115200, 230400, 460800}) {
    if (*text == std::to_string(rate)) return rate;
  }
  return std::nullopt;
}

// --firmware-format and --firmware-base; the problem when one is bad.
std::optional<std::string> FirmwareFormatOf(const Parsed& p, FirmwareFormat& format,
                                            uint32_t& base) {
  // The format is read first because the base check below depends on it. Without the option,
  // `format` keeps whatever the caller's struct already held.
  if (const auto name = p.Value("firmware-format")) {
    const auto parsed = ParseFirmwareFormat(*name);
    if (!parsed) {
      return "unknown firmware format '" + *name + "': give auto, srec, ihex, elf or bin";
    }
    format = *parsed;
  }
  if (const auto text = p.Value("firmware-base")) {
    // Order matters: --firmware-base alone, or with auto, is refused even when the address itself
    // is good.
    if (format != FirmwareFormat::Binary) return "--firmware-base is for --firmware-format bin";
    char* end = nullptr;
    // Base 0 reads "0x100" as hex, "0400" as octal and "256" as decimal.
    const unsigned long value = std::strtoul(text->c_str(), &end, 0);
    // The leading-digit test refuses a sign or leading spaces, which strtoul would otherwise
    // accept ("-1" would wrap to a huge value). *end rejects trailing text such as "10k". For
    // example, "0x40000" parses but exceeds 0x3FFFF and is refused.
    if (text->empty() || !std::isdigit(static_cast<unsigned char>(text->front())) ||
        *end != '\0' || value > 0x3FFFF) {
      return "bad firmware base '" + *text + "': give an address 0 to 0x3FFFF";
    }
    base = static_cast<uint32_t>(value);
  }
  return std::nullopt;
}

// A usage error. Asked for JSON, `write` and `inspect` still end with their one object.
int Usage(Io& io, const std::string& problem, std::string_view jsonCommand = {}) {
  // The text and a hint at --help always go to stderr.
  io.err << kProgram << ": " << problem << "\nTry '" << kProgram << " --help'.\n";
  io.err.flush();
  // Only write and inspect have a JSON ending. Their shapes differ: "result":"failed" for write,
  // "error" for inspect. Any other command name prints nothing to stdout.
  if (jsonCommand == "write") {
    io.out << JsonLine({{"result", "failed"}, {"message", problem}}) << '\n';
  } else if (jsonCommand == "inspect") {
    io.out << JsonLine({{"error", problem}}) << '\n';
  }
  io.out.flush();
  return kExitUsage;
}

int Write(const Parsed& p, Io& io) {
  // The JSON form is chosen from the parsed flag, so it applies only once parsing itself has
  // succeeded.
  const auto usage = [&](const std::string& problem) {
    return Usage(io, problem, p.Flag("json") ? "write" : "");
  };
  const auto port = p.Value("port");
  const auto boot = p.Value("boot");
  const auto firmware = p.Value("firmware");
  if (!port || !boot || !firmware) return usage("write needs --port, --boot and --firmware");
  // at() finds the entry because a present "port" value implies a lists entry for this repeatable
  // option.
  const std::vector<std::string>& ports = p.lists.at("port");
  // Each port must be COM1 to COM8 or a device path. Each one is then compared with every earlier
  // one, so the message names the earlier port first.
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (!ComPortNumber(ports[i]) && !platform::IsDevicePath(ports[i])) {
      return usage("unknown port '" + ports[i] + "': give COM1 to COM8 or a device path");
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (SamePort(ports[i], ports[j])) {
        return usage("ports '" + ports[j] + "' and '" + ports[i] + "' are the same device");
      }
    }
  }
  const auto cpu = CpuOf(p.Value("cpu"));
  // Dereferencing the value is sound here, because CpuOf fails only when a name was given; the
  // rate checks below rely on the same fact.
  if (!cpu) return usage("unknown CPU '" + *p.Value("cpu") + "': give sh7047 or sh7144");
  const auto bootRate = BootRateOf(p.Value("boot-rate"));
  if (!bootRate) {
    return usage("unknown boot rate '" + *p.Value("boot-rate") + "': give 9600 or 19200");
  }
  const auto firmwareRate = FirmwareRateOf(p.Value("firmware-rate"));
  if (!firmwareRate) {
    return usage("unknown firmware rate '" + *p.Value("firmware-rate") +
                 "': give 9600, 19200, 38400, 57600, 115200, 230400 or 460800");
  }
  WriteArgs args;
  // Writes the format and base straight into args. Their defaults are whatever WriteArgs starts
  // with.
  if (const auto problem = FirmwareFormatOf(p, args.firmwareFormat, args.firmwareBase)) {
    return usage(*problem);
  }
  args.firmwareRate = *firmwareRate;
  // Pairs each option's name with the WriteArgs member it fills, so --before and --after share one
  // parse-and-report path. An absent option leaves its member as constructed.
  for (const auto& [option, steps] :
       {std::pair{"before", &args.before}, std::pair{"after", &args.after}}) {
    const auto text = p.Value(option);
    if (!text) continue;
    std::string problem;
    // On failure ParseControlSequence leaves its reason in `problem`, which is reported after the
    // option's name.
    const auto parsed = ParseControlSequence(*text, problem);
    if (!parsed) return usage(std::string("--") + option + ": " + problem);
    *steps = *parsed;
  }
  args.ports = ports;
  args.boot = *boot;
  args.firmware = *firmware;
  args.cpu = *cpu;
  args.bootRate = *bootRate;
  args.skipOutside = p.Flag("skip-outside");
  args.allowNoEndRecord = p.Flag("allow-no-end-record");
  args.monitor = p.Flag("monitor");
  args.json = p.Flag("json");
  args.repeat = p.Flag("repeat");
  // --next-board is refused without --repeat. In the other direction, --repeat without it is
  // accepted only when io.keyboard exists, so a station can be told by Enter that the next board
  // is in.
  if (const auto next = p.Value("next-board")) {
    if (!args.repeat) return usage("--next-board is for --repeat");
    const auto nextBoard = NextBoardOf(*next);
    if (!nextBoard) {
      return usage("unknown --next-board '" + *next +
                   "': give pause:SECONDS (up to 3600), cts, dsr or dcd");
    }
    args.nextBoard = *nextBoard;
  } else if (args.repeat && io.keyboard == nullptr) {
    // Without Enter the station would talk to the board it has just written.
    return usage(
        "--repeat needs --next-board when stdin is not a terminal: pause:SECONDS, or the "
        "fixture's board-present signal cts, dsr or dcd");
  }
  // Passed through unchecked. Whether the log file can be opened is left to RunWrite.
  args.log = p.Value("log");
  return RunWrite(args, io);
}

// Takes no ports or rates; CPU and firmware format are parsed with the same helpers as write, so
// both commands accept and refuse the same texts.
int Inspect(const Parsed& p, Io& io) {
  const auto usage = [&](const std::string& problem) {
    return Usage(io, problem, p.Flag("json") ? "inspect" : "");
  };
  InspectArgs args;
  args.boot = p.Value("boot");
  args.firmware = p.Value("firmware");
  // Either file alone is enough.
  if (!args.boot && !args.firmware) return usage("inspect needs --boot, --firmware or both");
  const auto cpu = CpuOf(p.Value("cpu"));
  if (!cpu) return usage("unknown CPU '" + *p.Value("cpu") + "': give sh7047 or sh7144");
  args.cpu = *cpu;
  if (const auto problem = FirmwareFormatOf(p, args.firmwareFormat, args.firmwareBase)) {
    return usage(*problem);
  }
  args.skipOutside = p.Flag("skip-outside");
  args.allowNoEndRecord = p.Flag("allow-no-end-record");
  args.json = p.Flag("json");
  return RunInspect(args, io);
}

int Ports(const Parsed& p, Io& io) {
  PortsArgs args;
  args.map = p.Value("map");
  args.unmap = p.Value("unmap");
  // This check and the ones below use Usage without a JSON command, since ports has no --json.
  if (args.map && args.unmap) return Usage(io, "give --map or --unmap, not both");
  if (args.map) {
    const auto eq = args.map->find('=');
    // Requires a valid COMn before the first '=' and something after it. "com3=/dev/ttyUSB0"
    // passes, while "COM3=" and "COM9=/dev/ttyS0" are refused.
    if (eq == std::string::npos || !ComPortNumber(args.map->substr(0, eq)) ||
        eq + 1 == args.map->size()) {
      return Usage(io, "--map takes COMn=DEVICE, n from 1 to 8");
    }
  }
  if (args.unmap && !ComPortNumber(*args.unmap)) {
    return Usage(io, "--unmap takes COMn, n from 1 to 8");
  }
  // Checked after the syntax, so a malformed --map gets the syntax message even on a platform that
  // cannot map ports.
  if ((args.map || args.unmap) && !platform::ComPortsMappable()) {
    return Usage(io, std::string(args.map ? "--map" : "--unmap") +
                         " is for Linux: on Windows COMn is the system's own port, and "
                         "tolvane-cli ports lists them");
  }
  return RunPorts(args, io);
}

}  // namespace

// Exactly four characters, the first three "com" in any case, then a digit 1 to 8. "com5" gives 5,
// while "COM10" and "COM0" give nothing.
std::optional<int> ComPortNumber(std::string_view text) {
  if (text.size() != 4 || Lower(text.substr(0, 3)) != "com") return std::nullopt;
  if (text[3] < '1' || text[3] > '8') return std::nullopt;
  return text[3] - '0';
}

// Case-insensitive throughout, so "PAUSE:2.5" gives a 2.5-second pause and "CTS" gives Cts.
std::optional<NextBoard> NextBoardOf(std::string_view text) {
  const std::string lower = Lower(text);
  if (lower == "cts") return NextBoard{NextBoard::Kind::Cts};
  if (lower == "dsr") return NextBoard{NextBoard::Kind::Dsr};
  if (lower == "dcd") return NextBoard{NextBoard::Kind::Dcd};
  constexpr std::string_view kPause = "pause:";
  // rfind at position 0 is a prefix test: only text starting with "pause:" gets this far.
  if (lower.rfind(kPause, 0) != 0) return std::nullopt;
  const std::string number = lower.substr(kPause.size());
  // Digits with at most one point: no signs, exponents or words strtod would take.
  if (number.empty() || number.size() > 12 ||
      number.find_first_not_of("0123456789.") != std::string::npos ||
      number.find('.') != number.rfind('.') || number == ".") {
    return std::nullopt;
  }
  const double seconds = std::strtod(number.c_str(), nullptr);
  // The negated comparison refuses 0, "0.000" and a NaN alike. For example, 3600 is accepted and
  // "3600.5" is not.
  if (!(seconds > 0) || seconds > 3600) return std::nullopt;
  return NextBoard{NextBoard::Kind::Pause, seconds};
}

// A COMn name goes through the platform's COM mapping. Any other text is returned unchanged as a
// device path.
std::string DeviceOf(const std::string& port) {
  if (const auto number = ComPortNumber(port)) return platform::ResolveComPort(*number);
  return port;
}

// Compares the resolved device paths rather than the names. weakly_canonical follows links, so a
// /dev/serial/by-id name and the tty it points to compare equal, as do COM1 and the device COM1
// maps to.
bool SamePort(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  const auto real = [](const std::string& port) {
    std::error_code ec;
    const fs::path path = fs::weakly_canonical(DeviceOf(port), ec);
    // When canonicalizing fails, a lexical normalization still equates "/dev/./ttyS0" with
    // "/dev/ttyS0".
    return ec ? fs::path(DeviceOf(port)).lexically_normal() : path;
  };
  return real(a) == real(b);
}

// Printed for --help, -h and the help command. What the parser actually accepts lives in the
// option tables and checks above, so any change there needs this text changed to match.
std::string HelpText() {
  return R"(Usage:
  tolvane-cli write   --port PORT [--port PORT]... --boot FILE --firmware FILE
                      [--cpu sh7047|sh7144] [--boot-rate 9600|19200] [--skip-outside]
                      [--allow-no-end-record]
                      [--firmware-format FORMAT [--firmware-base ADDR]]
                      [--firmware-rate RATE]
                      [--monitor] [--json] [--repeat [--next-board WHEN]]
                      [--log FILE] [--before SEQ] [--after SEQ]
  tolvane-cli inspect [--cpu sh7047|sh7144] [--boot FILE] [--firmware FILE]
                      [--firmware-format FORMAT [--firmware-base ADDR]]
                      [--skip-outside] [--allow-no-end-record] [--json]
  tolvane-cli ports   [--map COMn=DEVICE | --unmap COMn]
  tolvane-cli --help | --version

Writes firmware into the flash of an SH7047 or SH7144 through the chip's serial
boot mode, exactly as the Tolvane window's Write Start does.

write    Loads the boot program and the firmware (Motorola S-records, or see
         --firmware-format) as the window's "...." buttons do, then runs the
         whole write on PORT: bit-rate adjustment, erase and boot program
         download at the boot rate (19200 bit/s unless --boot-rate 9600), then
         every 128-byte block that is not blank at 115200 bit/s (or the
         --firmware-rate). A chip that reports a failed erase, before the
         download or after it, ends the write with "Erase ERROR !!!".
         A file that is missing or malformed ends the command with the loader's
         message before anything is sent (the window would let a partly loaded
         firmware be written), followed where it helps by a line that says what
         is wrong: the boot program's RAM window and the --cpu that would take
         its records, or a firmware record outside the flash. A boot image larger
         than the RAM window is refused; one that does not begin at the window's
         start is warned about (the gap is sent as 0x00).
         PORT is COM1 to COM8 (on Linux COMn opens /dev/ttyS<n-1> unless
         mapped; see ports) or a device path such as /dev/ttyUSB0; on Windows
         also COM10 and above, or any \\.\ device name.
         Status and message texts go to stderr as the window shows them, with a
         progress bar (phase, blocks written and skipped of 2048, bytes a second,
         time left) on a terminal, or a plain line every few percent otherwise.
         PORT may not be the terminal tolvane-cli runs in (exit status 3).
         Ctrl-C stops the write as the Stop button does: the line is put back to
         the boot rate first. On Linux SIGTERM and SIGHUP (a CI time-out, a
         dropped ssh session) do the same. A second one quits at once,
         unless it comes within a second of the first (the same request sent
         twice, as timeout(1) does). A reader that goes
         away (| head) does not stop the write; the exit status tells how it
         ended. One that does not read loses the oldest progress first (never
         a result), and a finished write waits for it only until a stop
         request (SIGTERM) or until it goes away.
  --cpu SH   sh7144 (the default) or sh7047: the RAM window the boot program's
             records must fall into (FFFFE800-FFFFFFFF or FFFFD800-FFFFFFFF).
  --boot-rate RATE
             19200 (the default) or 9600: the bit rate of the boot-mode phase
             (bit-rate adjustment, erase, boot program download), and the rate
             the line is put back to after a failure or a stop. The chip's boot
             mode adjusts at 9600 bit/s with a peripheral clock of 4 to 40 MHz
             and at 19200 bit/s with 8 to 40 MHz: a board clocked below 8 MHz
             needs 9600. The firmware goes at the --firmware-rate.
  --firmware-rate RATE
             115200 (the default), or 9600, 19200, 38400, 57600, 230400 or
             460800: the rate the boot program takes the firmware at, set by
             the boot program itself. Use another when the board's clock
             makes 115200 too far off (e.g. -3 % at 25 MHz, +8.5 % at 20,
             16, 12 and 8 MHz) and the boot program uses that rate.
  --firmware-format FORMAT
             auto (the default): the firmware's format is told by its content,
             not its name: ELF32 (SuperH, big-endian; the sections with
             contents at their load addresses, as objcopy -O binary takes
             them, so headers, .bss and .stack are never sent), Intel HEX
             (a line starting with ':'), else Motorola S-records. srec, ihex
             and elf read only that format; bin reads a raw binary, which is
             never guessed, placed at --firmware-base ADDR (default 0; 0x
             for hexadecimal). The boot program may be S-records or ELF.
  --skip-outside
             Firmware records outside 0x00000-0x3FFFF (RAM sections such as
             .stack that a linker script emits) are left out, one line each
             with the address and length, instead of ending the command; a
             record that runs past 0x3FFFF is cut there. Boot records outside
             the CPU's RAM window are left out alike.
  --allow-no-end-record
             Loads an S-record or Intel HEX file that has no end record (S7,
             S8, S9; type 01), such as srec_cat -data-only writes. Without it
             such a file is refused: it may be a copy cut short.
  --port PORT (repeatable)
             Several ports are written at once, each an independent run of
             its own (a port that fails or goes away stops no other); the
             files are loaded once. Every line is prefixed with its port
             (on a terminal: one line a port, redrawn in place), and a table
             ends the run: port, result, blocks written, seconds, the
             failure's text. Exit status 0 only when every port completed,
             1 when any failed (a port that will not open counts as failed),
             130 when stopped: Ctrl-C stops every port as Stop does.
  --repeat   Station mode: after each board, wait for the next one on the
             same port and write it, until Ctrl-C. Nothing is sent to the
             board just written until --next-board says the next one is in;
             then 0x00 every 500 ms, without the 10 s limit, until a chip
             answers. From a board's first byte the 10 s limit holds: one
             that answers but never locks fails with "Adjust BitRate ERROR!!".
             Each board gets a line with its result and the port's running
             count (written, failed); a wait stopped before any chip answered
             is no board. The table at the end counts the boards of each port.
  --next-board pause:SECONDS|cts|dsr|dcd
             What tells a station that the next board is in. Without it, on
             a terminal: "Put the next board in boot mode and press Enter"
             (one Enter starts every port that waits; what was typed before
             the question does not count; Ctrl-D there, or the terminal gone,
             ends the station as a stop does, exit status 129). pause:SECONDS: nothing is sent for
             that long (up to 3600) after a board ends. cts, dsr, dcd: the
             fixture's board-present signal on that modem-status input: the
             first board is awaited while the line is inactive, each next one
             once the line has gone inactive (board out) and active again.
             When stdin is not a terminal, --repeat needs --next-board
             (exit status 2).
  --log FILE One JSON line a board appended to FILE and flushed as the board
             ends: {"time","port","board","result","failure",
             "firmware_crc32","boot_crc32","blocks","seconds"} (seconds from
             the chip's first answer with --repeat, else from Start). A log
             that cannot be opened, or is not a regular file (a FIFO, a device
             such as a serial port: --json gives the results on stdout), ends
             the command with exit status 2 before any port is opened. A
             record starts on a line of its own, also after a torn last line.
             A line that cannot be written whole (a
             full disk) is taken back and the system's reason shown; the end
             says that the log is incomplete, and exit status 0 becomes 1.
  --before SEQ, --after SEQ
             Control-line steps for a fixture that puts the board in boot mode
             (see README, Fixtures): --before runs on the open port before each
             board's boot-mode exchange (with --repeat once --next-board has
             said the board is in), --after once each board's run has ended,
             complete or failed. SEQ is comma-separated steps: dtr=0|1, rts=0|1
             (1 raises the line), break=MS (a break held MS ms) and wait=MS, MS
             from 0 to 60000; e.g. --before dtr=1,rts=1,wait=100,rts=0,wait=50
             --after dtr=0,rts=1,wait=100,rts=0. A bad step is a usage error
             (exit status 2). A stop request ends a wait or a break at once
             (no later step runs) with the usual ending and exit status. The lines stay as the last step left them; when
             the port closes at the end, DTR and RTS are dropped.
  --monitor  Fast mode off: the bytes received are printed on stdout as the
             window's monitor shows them.
  --json     One JSON object a line on stdout: {"event":"state","from","to"},
             {"event":"status","text"}, {"event":"message","text"},
             {"event":"note","text"} (the lines about the files above, and
             one after the blocks when the USB adapter held their answers),
             {"event":"lines","when":"before"|"after","steps":[{"step","ms"}],
             "ms","ok"[,"stopped":true]} (a --before or --after sequence, each
             step's start),
             {"event":"block","address","ms","ok"}, {"event":"skip","first","last"}
             (blank blocks, merged into ranges: no state or status event of
             their own), {"event":"monitor","text"},
             {"event":"line-error","text"}, and last {"result":"complete"|"failed"|
             "suspended","message","start","end","blocks","skipped","bytes","seconds"}
             (also when the write never started: "failed" for a file, port or
             usage error, "suspended" when stopped before it began).
             Message texts and the failure's text still go to stderr, control
             characters written out as \xNN.
             With several ports or --repeat every event starts with
             "port":PORT, each port's run (each board, with "board", "written"
             and "failed") ends with its own result object, and the last line
             is {"result","message","ports":[{"port","result","message",
             "blocks","seconds"}...]}.

inspect  Loads the files as the window does (same messages) and prints what a
         write would send: for the firmware its size, the 128-byte blocks that
         are not blank, their runs as [first, last] block addresses, and the CRC-32
         (zlib's) of addresses 0 to 0x3FFFF; for the boot program the CPU, the RAM
         image size, the framed size and the framed image's CRC-32. It explains,
         warns and refuses as write does.
  --skip-outside, --allow-no-end-record, --firmware-format, --firmware-base
             As for write. The
             firmware's format read is named ("format" in JSON).
  --json     The same as one JSON object; on an error {"error":TEXT}.

ports    Lists COM1 to COM8 with the device each opens and whether it exists and
         can be opened, then the serial devices found: /dev/serial/by-id names,
         each with its USB adapter's vendor, product and serial number, then
         /dev/ttyUSB*, /dev/ttyACM* and /dev/ttyS* that answer. A by-id name is
         the stable one to --map: it does not change with the USB socket. A device
         that you may not open says so, with the fix: join the dialout group.
         On Windows: COM1 to COM8 with whether each opens, then the ports
         Windows lists (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM), each with the
         driver's device and the --port name that opens it.
  --map COMn=DEVICE  Makes COMn open DEVICE from now on (a link named comN in
                     $XDG_CONFIG_HOME/tolvane/ports, ~/.config/tolvane/ports).
                     Linux only.
  --unmap COMn       Removes that link. Linux only.

Exit status:
  0    written (or inspected, or listed) without error
  1    the write failed; the failure's own text is on stderr
  2    usage error, or a file missing or malformed (the loader's message)
  3    the port could not be opened, or is this program's own terminal
       (also with --repeat on a single port)
  130  stopped by Ctrl-C
  143  stopped by SIGTERM, 129 by SIGHUP (128 + the signal's number; Linux)
       or by the end of input at a station's Enter question
)";
}

int Main(int argc, const char* const* argv, Io& io) {
  // argv[0] is dropped; the first remaining argument is the command.
  std::vector<std::string_view> args(argv + 1, argv + argc);
  // --help or -h anywhere wins before any other check, so "write --bogus --help" still prints help
  // and exits 0.
  for (const std::string_view arg : args) {
    if (arg == "--help" || arg == "-h") {
      io.out << HelpText();
      return kExitOk;
    }
  }
  // An empty command line is a usage error with no JSON form.
  if (args.empty()) return Usage(io, "no command given");
  const std::string_view command = args.front();
  if (command == "help") {
    io.out << HelpText();
    return kExitOk;
  }
  // --version is recognized only as the first argument. Elsewhere it reaches Parse and fails as an
  // unknown option.
  if (command == "--version") {
    io.out << kProgram << ' ' << TOLVANE_VERSION << '\n';
    return kExitOk;
  }
  const std::span<const std::string_view> rest(args.begin() + 1, args.end());
  Parsed parsed;
  std::span<const OptionSpec> specs;
  // Each command shares Parse but supplies its own table and its own function, which gets the
  // Parsed only after parsing succeeded.
  int (*run)(const Parsed&, Io&) = nullptr;
  if (command == "write") {
    specs = kWriteOptions;
    run = Write;
  } else if (command == "inspect") {
    specs = kInspectOptions;
    run = Inspect;
  } else if (command == "ports") {
    specs = kPortsOptions;
    run = Ports;
  } else {
    return Usage(io, "unknown command '" + std::string(command) + "'");
  }
  // Parsing failed, so --json is looked for in the raw arguments. Only the exact "--json" counts,
  // and "--json=1" gives a plain-text error. Usage prints a JSON object only for write and
  // inspect.
  if (auto problem = Parse(rest, specs, command, parsed)) {
    const bool json = std::find(rest.begin(), rest.end(), "--json") != rest.end();
    return Usage(io, *problem, json ? command : "");
  }
  return run(parsed, io);
}

// The case-folded text is compared with each CPU's option name in turn, sh7047 first. Nothing is
// returned when neither matches.
std::optional<Cpu> CpuOfOption(std::string_view option) {
  const std::string lower = Lower(std::string(option));
  for (const Cpu& cpu : {kSh7047, kSh7144}) {
    if (lower == cpu.option) return cpu;
  }
  return std::nullopt;
}

}  // namespace tolvane::cli
