// tolvane-sim: a simulated SH7047/SH7144 in serial boot mode on a pseudo-terminal.

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/std_descriptors.h"
#include "sim/sim_chip.h"

namespace {

namespace fs = std::filesystem;
using tolvane::sim::Fault;
using tolvane::sim::SessionReport;
using tolvane::sim::SimChip;
using tolvane::sim::SimOptions;

// Printed as it stands by --help and parsed by nothing, so every option, default and range given
// here has to be kept in step with ParseArgs and the checks after its loop.
constexpr const char* kHelp = R"(Usage: tolvane-sim [OPTION]...
A simulated SH7047 or SH7144 in serial boot mode on a pseudo-terminal.

Prints the device to open (e.g. /dev/pts/7) as the first line on stdout. It acts
as the chip's boot mode and then as a boot program:
  1. answers 0x00 to a 0x00 sent at the boot rate (19200 bit/s unless
     --boot-rate 9600), 8 data bits, no parity, 2 stop bits (the bit-rate
     lock); it locks at no other rate;
  2. answers 0x55 with 0xAA;
  3. echoes the two length bytes (high first) and the boot program byte by
     byte; a length of 0 or over the CPU's RAM window (SH7144: 6144 bytes,
     SH7047: 10240) is refused: nothing after the length bytes is echoed;
  4. erases its 256 KiB flash (all 0xFF) once the last byte has been echoed
     and, after the erase time, answers 0xAA as the boot program "starts", or
     0xFF when the erase failed;
  5. as the boot program, at 115200 bit/s 8N1 (or the --firmware-rate):
     answers 0xAB with 0xCD, then
     takes 133-byte packets (3 address bytes high first, 128 data bytes, 16-bit
     checksum high first that makes the 16-bit sum of the packet 0). A packet
     with a bad checksum, an address off a 128-byte boundary or at 0x40000 and
     above, or data that needs a flash bit set from 0 back to 1 is answered
     0xFF, a good one 0xAA after the block time. Flash bits only go from 1 to 0.
That is the order of the chip's boot mode. With --erase-at sync the erase
comes between 0x55 and its answer instead (0xAA when done, 0xFF when it
failed) and the start answer follows the echo at once.
Bytes sent at other line settings than the chip listens at are garbled: they
are counted and not answered.

Timing: the line is paced like a real wire at the rate the host has set, both
ways (start bit, data bits, parity and stop bits per character).

Sessions: a session starts with the host's first byte and ends when the host
closes the device, when it starts over (a 0x00 at the boot rate, 8N2, after at
least 200 ms of quiet, once past the lock and not while the boot program's
length or bytes are due), when the cable is pulled (unplug) or when the
program is stopped. At each end the flash is written to the
--flash-out file and a one-line summary (blocks, bytes, errors, time of each
phase) goes to stderr. The chip cannot know which block is the last: a write
is complete when its session ends after 0xCD with every packet answered 0xAA,
nothing half received and no error.

Options:
  --cpu sh7047|sh7144  the chip (default sh7144)
  --link PATH          make PATH a symbolic link to the device (parent folders
                       are created, an old link replaced, the link removed on
                       exit); e.g. ~/.config/tolvane/ports/com1 for COM1
  --flash-out FILE     write the 262144-byte flash image to FILE at each
                       session end
  --once               exit after one session: 0 when a firmware write reached
                       its end without error, 1 otherwise
  --boot-rate 9600|19200
                       the only rate the boot mode locks at (default 19200)
  --firmware-rate N    the rate the boot program listens at: 9600, 19200,
                       38400, 57600, 115200 (default), 230400 or 460800
  --erase-at download|sync
                       when the flash is erased: after the boot program has
                       been echoed (default) or between 0x55 and its answer
  --fast               answers leave at once (what the host sends still takes
                       its wire time to be heard); erase and block times
                       default to 0
  --erase-ms N         erase time (default 1000), in either order. A host
                       waits 5 s for the start answer after the echo, so an
                       erase over 5 s fails its write in the download order
  --block-ms N         programming time of one block (default 3)
  --boards N           N boards one after another, as a production line's
                       fixture sees them: each session is a board; when it ends
                       (the host closes the device or starts over) the board is
                       taken out, the next byte starts a swap of --swap-ms, and
                       then a fresh board (flash erased) sits in boot mode. After
                       the Nth board nothing answers any more. Not with --once
  --swap-ms N          time to swap boards (default 1000)
  --fault [B:]KIND[@N] make the chip fail; repeatable. N is decimal or 0x-hex.
                       With B: (--boards), only board B fails (1 = the first),
                       e.g. 2:write-error@0x1000.
      silent           answers nothing at all
      no-lock          never locks: answers each 0x00 with 0x80
      erase-error      the erase answers 0xFF; the flash is left as it was
      erase-hang       the erase never answers (in the download order: no
                       start answer after the echo)
      echo-corrupt@K   echoed byte K comes back inverted (0 = first length byte)
      no-start         no start answer after the boot program (and, in the
                       download order, the erase)
      no-ready         the boot program never answers 0xAB
      write-error@A    the block holding address A answers 0xFF, unwritten
      block-hang@A     the block holding address A is never answered
      unplug@K         the device is closed after K block answers (0: after
                       0xCD), as a pulled cable: the host's port hangs up and
                       the device path vanishes. Without --once a new device
                       is opened (its path printed on stdout, the link moved)
                       with the flash as it was
      dup-ack@A        the block holding address A is answered twice, back to
                       back (0xFF twice when it is refused)
      early-ack@K      a 0xAA goes out as soon as the address of block packet K
                       (0 = the first) has come in, while the rest of the packet
                       is still arriving; the packet is answered as usual once
                       whole (with --fast and no block time, one wire time of
                       the packet later)
      stuck-bit@A      the lowest bit of address A stays 0 after the erase, so a
                       block that needs it 1 fails its verify (0xFF)
      noise[@SEED]     1 to 3 random bytes after the lock answer, the start
                       answer, 0xCD and each block answer; never 0x00, 0xAA,
                       0xCD or 0xFF, never after the answer to 0x55 nor
                       during the echo, so a host that ignores unexpected
                       bytes still succeeds
  --run-boot-program   run the downloaded boot program on a simulated SH7144
                       instead of playing one: after the boot mode, an SH-2 core
                       starts it at 0xFFFFE800 with SCI1 (at the boot mode's
                       rate, BRR as it measured) on the device, CMT0 and the
                       flash controller, which enforces the programming
                       procedure; a program fault (illegal instruction, slot
                       or address error) or a misuse of the flash halts the
                       chip and is named in the session's line. The flash the
                       program wrote is what --flash-out saves. SH7144 only;
                       --firmware-rate, --block-ms and the block faults do not
                       apply: the program sets its own rate and timing
  --peripheral-clock MHZ
                       the board's peripheral clock with --run-boot-program,
                       8 to 40 (default 29.4912); a rate set from it that is
                       more than 2 % off the host's arrives as framing errors
  --trace              with --run-boot-program: a line on stderr for each access
                       to SCI1, CMT and the flash controller (repeated reads
                       counted), each byte in from the line, and the stop
  --help               show this text

A pseudo-terminal carries no modem lines: the simulated chip cannot see DTR,
RTS or a break, so it is in boot mode whatever `tolvane-cli write --before` or
`--after` set on them.

Exit status: 0 (with --once: the write was complete), 1 (with --once: it was
not), 2 on a usage error or when the device cannot be set up. SIGINT and
SIGTERM end a running session, remove the link and exit.
)";

// Upper bound for --boards; ParseMs already caps any value at 3,600,000, so this is the tighter
// limit.
constexpr uint32_t kMaxBoards = 1000000;

// Set by OnSignal and polled by the main loop between waits; volatile sig_atomic_t is the type a
// handler may write and the loop then read.
volatile std::sig_atomic_t g_signal = 0;

// Only records which signal came; stopping the chip, the last report and removing the link all
// happen in main once the loop sees it.
void OnSignal(int sig) {
  g_signal = sig;
}

// Parsed command line: options goes to SimChip and the rest is handled by main; link is kept here
// and also copied into options at the end of ParseArgs.
struct Args {
  SimOptions options;
  std::string link;
  std::string flashOut;
  bool trace = false;
  bool help = false;
};

// Parses an unsigned decimal that must fill the whole text, e.g. "1500" gives 1500 while "",
// "15ms" and "-1" fail; anything above 3,600,000 fails too. Also used for rates and board counts,
// so they share that cap.
bool ParseMs(const char* text, uint32_t& out) {
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  // strtoul accepts a leading minus and negates the result, so "-0" would otherwise pass as 0.
  if (errno != 0 || end == text || *end != '\0' || value > 3'600'000 || text[0] == '-') {
    return false;
  }
  out = static_cast<uint32_t>(value);
  return true;
}

// "29.4912" MHz as Hz; up to 6 decimals.
bool ParseMhz(const char* text, uint32_t& hz) {
  // Digits before the point go into whole and after it into fraction; decimals stays -1 until a
  // point is seen, so a second point fails. Worked: "29.4912" gives whole 29 and fraction 4912
  // with 4 decimals, padded to 491200, so 29491200 Hz.
  uint64_t whole = 0;
  uint64_t fraction = 0;
  int decimals = -1;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '.' && decimals < 0) {
      decimals = 0;
    } else if (*p >= '0' && *p <= '9' && whole < 1000 && decimals < 6) {
      // Reached only while whole < 1000 and decimals < 6, so at most four integer digits and six
      // decimals are taken; any other character fails.
      if (decimals < 0) {
        whole = whole * 10 + static_cast<uint64_t>(*p - '0');
      } else {
        fraction = fraction * 10 + static_cast<uint64_t>(*p - '0');
        ++decimals;
      }
    } else {
      return false;
    }
  }
  // An empty text and a point with no digits after it, as in "29.", are refused; ".5" passes here
  // as 500000 Hz and is left to the caller's range check.
  if (text[0] == '\0' || decimals == 0) return false;
  while (decimals < 6) {
    fraction *= 10;
    ++decimals;
  }
  const uint64_t value = whole * 1000000 + fraction;
  // Four integer digits reach 9999 MHz, about 10^10 Hz, more than 32 bits hold.
  if (value > 0xFFFFFFFFu) return false;
  hz = static_cast<uint32_t>(value);
  return true;
}

// One pass over argv fills args, stopping at the first bad option with a message in error; checks
// that involve several options run after the loop, since options may come in any order. eraseGiven
// and blockGiven record explicit times so that --fast only zeroes defaults.
bool ParseArgs(int argc, char** argv, Args& args, std::string& error) {
  bool eraseGiven = false;
  bool blockGiven = false;
  bool clockGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    // Takes the next argument as this option's value and advances i past it, so the value is never
    // parsed as an option; fails when the option is last.
    auto value = [&](const char*& out) {
      if (i + 1 >= argc) {
        error = opt + " needs a value";
        return false;
      }
      out = argv[++i];
      return true;
    };
    const char* v = nullptr;
    if (opt == "--help" || opt == "-h") {
      args.help = true;
    } else if (opt == "--once") {
      args.options.once = true;
    } else if (opt == "--fast") {
      args.options.fast = true;
    } else if (opt == "--run-boot-program") {
      args.options.runBootProgram = true;
    } else if (opt == "--trace") {
      args.trace = true;
    } else if (opt == "--peripheral-clock") {
      if (!value(v)) return false;
      if (!ParseMhz(v, args.options.peripheralHz) || args.options.peripheralHz < 8000000 ||
          args.options.peripheralHz > 40000000) {
        error = std::string("bad peripheral clock '") + v +
                "': give 8 to 40 (MHz), at which the boot mode takes 19200 bit/s";
        return false;
      }
      clockGiven = true;
    } else if (opt == "--cpu") {
      if (!value(v)) return false;
      if (std::strcmp(v, "sh7047") == 0) {
        args.options.cpu = tolvane::sim::Cpu::SH7047;
      } else if (std::strcmp(v, "sh7144") == 0) {
        args.options.cpu = tolvane::sim::Cpu::SH7144;
      } else {
        error = std::string("unknown CPU '") + v + "'";
        return false;
      }
    } else if (opt == "--boot-rate") {
      if (!value(v)) return false;
      if (std::strcmp(v, "9600") == 0) {
        args.options.bootBaud = tolvane::sim::kSlowBootModeBaud;
      } else if (std::strcmp(v, "19200") == 0) {
        args.options.bootBaud = tolvane::sim::kBootModeBaud;
      } else {
        error = std::string("bad boot rate '") + v + "': give 9600 or 19200";
        return false;
      }
    } else if (opt == "--firmware-rate") {
      if (!value(v)) return false;
      uint32_t rate = 0;
      // ParseMs only yields a decimal number; IsFirmwareRate then limits it to the rates the boot
      // program may use.
      if (!ParseMs(v, rate) || !tolvane::sim::IsFirmwareRate(rate)) {
        error = std::string("bad firmware rate '") + v +
                "': give 9600, 19200, 38400, 57600, 115200, 230400 or 460800";
        return false;
      }
      args.options.programBaud = rate;
    } else if (opt == "--erase-at") {
      if (!value(v)) return false;
      if (std::strcmp(v, "download") == 0) {
        args.options.eraseAt = tolvane::sim::EraseAt::Download;
      } else if (std::strcmp(v, "sync") == 0) {
        args.options.eraseAt = tolvane::sim::EraseAt::Sync;
      } else {
        error = std::string("bad erase order '") + v + "': give download or sync";
        return false;
      }
    } else if (opt == "--link") {
      if (!value(v)) return false;
      args.link = v;
    } else if (opt == "--flash-out") {
      if (!value(v)) return false;
      args.flashOut = v;
    } else if (opt == "--boards") {
      if (!value(v)) return false;
      // Zero is refused here because a boards value of 0 stands for no --boards in the checks
      // below.
      if (!ParseMs(v, args.options.boards) || args.options.boards == 0 ||
          args.options.boards > kMaxBoards) {
        error = std::string("bad board count '") + v + "': give 1 to " + std::to_string(kMaxBoards);
        return false;
      }
    } else if (opt == "--swap-ms") {
      if (!value(v)) return false;
      if (!ParseMs(v, args.options.swapMs)) {
        error = std::string("bad time '") + v + "' for " + opt;
        return false;
      }
    } else if (opt == "--erase-ms" || opt == "--block-ms") {
      if (!value(v)) return false;
      const bool erase = opt == "--erase-ms";
      // ParseMs writes straight into the chosen field; the flag set after it lets --fast, before
      // or after this option, leave the given time alone.
      if (!ParseMs(v, erase ? args.options.eraseMs : args.options.blockMs)) {
        error = std::string("bad time '") + v + "' for " + opt;
        return false;
      }
      (erase ? eraseGiven : blockGiven) = true;
    } else if (opt == "--fault") {
      if (!value(v)) return false;
      Fault fault;
      if (!tolvane::sim::ParseFault(v, fault)) {
        error = std::string("bad fault '") + v + "'";
        return false;
      }
      args.options.faults.push_back(fault);
    } else {
      error = "unknown option '" + opt + "'";
      return false;
    }
  }
  // Run after the loop so --boards may follow --fault. Without --boards the count is 0, so any
  // fault naming a board of 1 or more is refused.
  for (const Fault& fault : args.options.faults) {
    if (fault.board > args.options.boards) {
      error = "fault '" + tolvane::sim::FaultText(fault) + "' is for board " +
              std::to_string(fault.board) + ", but there are " +
              (args.options.boards == 0 ? std::string("no --boards")
                                        : std::to_string(args.options.boards) + " boards");
      return false;
    }
  }
  if (!args.options.runBootProgram && (args.trace || clockGiven)) {
    error = std::string(args.trace ? "--trace" : "--peripheral-clock") +
            " goes with --run-boot-program";
    return false;
  }
  if (args.options.runBootProgram && args.options.cpu != tolvane::sim::Cpu::SH7144) {
    error = "--run-boot-program simulates an SH7144 only";
    return false;
  }
  if (args.options.once && args.options.boards > 0) {
    error = "--once and --boards do not go together";
    return false;
  }
  // Only times not given are zeroed, whatever the order: "--erase-ms 500 --fast" keeps 500 ms
  // while the block time becomes 0.
  if (args.options.fast) {
    if (!eraseGiven) args.options.eraseMs = 0;
    if (!blockGiven) args.options.blockMs = 0;
  }
  args.options.link = args.link;
  return true;
}

// Points `link` at `target`, replacing an old link in one step; never replaces a file.
bool MakeLink(const std::string& link, const std::string& target, std::string& error) {
  std::error_code ec;
  const fs::path path(link);
  // Missing parent folders are created first; folders that already exist leave ec clear.
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
      error = "cannot create " + path.parent_path().string() + ": " + ec.message();
      return false;
    }
  }
  // When nothing is at the path, exists is false and the link is made; only an existing file or
  // folder that is not a link stops it.
  const auto status = fs::symlink_status(path, ec);
  if (fs::exists(status) && !fs::is_symlink(status)) {
    error = link + " exists and is not a symbolic link";
    return false;
  }
  // The new link is made under a name holding the process id and then renamed over the old one, so
  // readers see either the old target or the new one, never no link; the id keeps two simulators
  // from sharing the temporary name.
  fs::path temp = path;
  temp += ".tolvane-sim-" + std::to_string(getpid());
  // Clears a leftover temporary link of this name, which would make create_symlink fail.
  fs::remove(temp, ec);
  fs::create_symlink(target, temp, ec);
  if (!ec) fs::rename(temp, path, ec);
  // Either step failing leaves the old link in place; the temporary one is removed before
  // reporting.
  if (ec) {
    fs::remove(temp, ec);
    error = "cannot link " + link + ": " + ec.message();
    return false;
  }
  return true;
}

// Removes the link only while it still points at target, so a link that now names another device
// is left alone; with an empty link nothing matches and nothing is removed.
void RemoveLink(const std::string& link, const std::string& target) {
  std::error_code ec;
  if (fs::is_symlink(link, ec) && fs::read_symlink(link, ec) == target) fs::remove(link, ec);
}

// Writes the image to FILE.tmp and renames it over FILE, so a reader never sees a half-written
// image; false when writing or renaming fails.
bool WriteFlash(const std::string& file, const std::vector<uint8_t>& flash) {
  const std::string temp = file + ".tmp";
  {
    // The stream lives only in this block, so it is closed and flushed before the rename below.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(flash.data()),
              static_cast<std::streamsize>(flash.size()));
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(temp, file, ec);
  return !ec;
}

}  // namespace

// Parses options, opens the simulated chip and prints its device, then loops reporting each ended
// session until --once is satisfied or a signal arrives; after an unplug it builds a fresh chip on
// a new device. Returns 2 for usage or setup errors, else status.
int main(int argc, char** argv) {
  // Before the pseudo-terminal is opened, so that the device path printed on stdout
  // cannot go to the host as if the chip had sent it.
  if (!tolvane::platform::ReserveStandardDescriptors()) return 2;
  Args args;
  std::string error;
  if (!ParseArgs(argc, argv, args, error)) {
    std::fprintf(stderr, "tolvane-sim: %s\nTry 'tolvane-sim --help'.\n", error.c_str());
    return 2;
  }
  if (args.help) {
    std::fputs(kHelp, stdout);
    return 0;
  }

  // Handlers go in after parsing, so --help and usage errors exit before any are installed;
  // sa_flags stays 0.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  // The trace callback writes each line the chip produces to stderr.
  if (args.trace) {
    args.options.trace = [](const std::string& line) {
      std::fprintf(stderr, "%s\n", line.c_str());
    };
  }
  // Held by pointer so that an unplug can replace the chip with one on a new device.
  auto chip = std::make_unique<SimChip>(args.options);
  // Starts the chip, points the link at its device and prints the path; used at start-up and after
  // every unplug, returning false on any failure, which main turns into exit status 2.
  auto open = [&]() {
    try {
      chip->Start();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tolvane-sim: cannot open a pseudo-terminal: %s\n", e.what());
      return false;
    }
    // The link first, so that whoever reads the path can use the link at once.
    if (!args.link.empty() && !MakeLink(args.link, chip->DevicePath(), error)) {
      std::fprintf(stderr, "tolvane-sim: %s\n", error.c_str());
      return false;
    }
    // Flushed at once because stdout may be a pipe, where output is otherwise buffered and the
    // reader would wait for the path.
    std::printf("%s\n", chip->DevicePath().c_str());
    std::fflush(stdout);
    return true;
  };
  if (!open()) return 2;

  const bool once = args.options.once;
  // With --once the status starts as failed and only a complete session turns it to 0; without
  // --once it stays 0.
  int status = once ? 1 : 0;
  // Called for each ended session: saves the flash, prints the summary, and under --once records
  // whether the write was complete.
  auto report = [&](const SessionReport& r) {
    if (!args.flashOut.empty() && !WriteFlash(args.flashOut, r.flash)) {
      std::fprintf(stderr, "tolvane-sim: cannot write %s\n", args.flashOut.c_str());
    }
    std::fprintf(stderr, "tolvane-sim: %s\n", r.summary.c_str());
    if (once) status = r.stats.complete ? 0 : 1;
  };

  bool done = false;
  // WaitSessionEnd is given 100 ms so the loop wakes regularly and sees a signal soon after it
  // arrives; when it returns false nothing is reported and the loop waits again.
  while (!done && g_signal == 0) {
    SessionReport r;
    if (!chip->WaitSessionEnd(100, &r)) continue;
    report(r);
    if (once) {
      done = true;
    } else if (chip->Unplugged()) {
      // Plugged in again: a new device, the flash kept; with boards the fixture's
      // count goes on from the board that was unplugged.
      chip->Stop();
      // Only removes the link while it names the old device; open() below makes it again for the
      // new one.
      RemoveLink(args.link, chip->DevicePath());
      SimOptions options = args.options;
      if (options.boards > 0) {
        options.boardsDone = r.stats.board;
      } else {
        options.initialFlash = r.flash;
      }
      chip = std::make_unique<SimChip>(options);
      if (!open()) return 2;
    }
  }
  // Reached after a signal: stopping the chip ends any session in progress, and a zero wait
  // collects its report so the flash is still saved and a --once status set.
  if (!done) {
    chip->Stop();
    SessionReport r;
    if (chip->WaitSessionEnd(0, &r)) report(r);
  }
  // Stop is called here on every path out of the loop, also after --once, before the link is taken
  // down.
  chip->Stop();
  if (!args.link.empty()) RemoveLink(args.link, chip->DevicePath());
  return status;
}
