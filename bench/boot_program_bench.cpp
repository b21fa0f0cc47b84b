// The reference boot program on the simulated SH7144 against the C++ stand-in.
//
//   boot_program_bench [--model-only]
//
// 1. The model alone, in simulated time (no wire, no waiting): a whole 256 KiB write
//    fed to the chip at 115200 bit/s wire times; prints the core's instructions per
//    second of wall time and how many times faster than the chip's own clock it runs.
// 2. A whole 256 KiB write through tolvane-sim's pseudo-terminal at the real line
//    rate, once with the boot program on the core and once with the C++ stand-in
//    (its default 3 ms a block); prints both and their ratio.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "comm/CommX.h"
#include "platform/message_queue.h"
#include "sequence/write_sequence.h"
#include "sim/boot_target.h"
#include "sim/sim_chip.h"

namespace {

using namespace tolvane;
using Clock = std::chrono::steady_clock;

// The S3 records of a boot program's .mot, as bytes from its first address.
std::vector<uint8_t> LoadBoot(const std::string& path) {
  // Reads only S3 lines; the 12-character floor is the shortest line that still holds "S3", a
  // count byte and a four-byte address. Bytes are placed relative to the first record's address,
  // so every later record is assumed to lie at or above it.
  std::ifstream in(path);
  std::vector<uint8_t> bytes;
  uint32_t base = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.size() < 12 || line[0] != 'S' || line[1] != '3') continue;
    auto byte = [&](size_t i) {
      return static_cast<uint8_t>(std::stoul(line.substr(2 + 2 * i, 2), nullptr, 16));
    };
    // The count covers the four address bytes, the data and the one checksum byte, so a record
    // carries count - 5 data bytes. The checksum byte is read past and not compared.
    const size_t count = byte(0);
    const uint32_t address =
        static_cast<uint32_t>(byte(1) << 24 | byte(2) << 16 | byte(3) << 8 | byte(4));
    if (bytes.empty()) base = address;
    // Grows the image to cover this record, leaving zeros in any gap. With base 0x1000 and a
    // record at 0x1020 whose count is 21 (16 data bytes), the image must be at least 0x20 + 16 =
    // 0x30 bytes long.
    bytes.resize(std::max<size_t>(bytes.size(), address - base + count - 5), 0);
    for (size_t i = 0; i + 5 < count; ++i) bytes[address - base + i] = byte(5 + i);
  }
  return bytes;
}

// 256 KiB of pseudo-random bytes from a fixed seed, so every run writes the same image and the
// flash can be compared with it.
std::vector<uint8_t> Firmware() {
  std::vector<uint8_t> data(0x40000);
  std::mt19937 random(5);
  for (uint8_t& b : data) b = static_cast<uint8_t>(random());
  return data;
}

// Builds one 133-byte block: a big-endian 24-bit address, 128 firmware bytes from that address,
// then a 16-bit checksum. The address plus 128 must not pass the end of the firmware.
std::vector<uint8_t> Packet(const std::vector<uint8_t>& firmware, uint32_t address) {
  std::vector<uint8_t> p = {static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
                            static_cast<uint8_t>(address)};
  p.insert(p.end(), firmware.begin() + address, firmware.begin() + address + 128);
  uint32_t sum = 0;
  for (uint8_t b : p) sum += b;
  // Makes the byte sum plus the checksum, taken as a 16-bit value, equal 0 mod 0x10000. A sum of
  // 0x1234 gives 0xEDCC, and a sum whose low 16 bits are 0 gives 0, because 0x10000 wraps in the
  // cast.
  const auto check = static_cast<uint16_t>(0x10000 - (sum & 0xFFFF));
  p.push_back(static_cast<uint8_t>(check >> 8));
  p.push_back(static_cast<uint8_t>(check));
  return p;
}

// Stands in for the wire on the chip's side. It records every byte the chip sends and the
// simulated time of the last send, and ignores unplugging and session reports.
class Collect final : public sim::TargetLink {
 public:
  void Send(const std::vector<uint8_t>& bytes, sim::SimTime at) override {
    for (uint8_t b : bytes) got.push_back(b);
    last = at;
  }
  void Unplug() override {}
  void SessionEnded(sim::SessionReport) override {}
  std::vector<uint8_t> got;
  sim::SimTime last{};
};

// Runs the chip's timers up to `until`.
void RunTo(sim::BootTarget& chip, sim::SimTime until) {
  // Fires each pending chip deadline in order, including one that falls exactly on `until`. It
  // stops when none is left or the next one lies later, so the core never runs ahead of the byte
  // about to arrive.
  while (const auto d = chip.Deadline()) {
    if (*d > until) break;
    chip.OnDeadline();
  }
}

void ModelOnly(const std::vector<uint8_t>& boot, const std::vector<uint8_t>& firmware) {
  sim::SimOptions options;
  options.runBootProgram = true;
  options.eraseMs = 0;
  Collect link;
  sim::BootTarget chip(options, link);
  // The boot line is 19200 bit/s, 8 data bits, no parity, 2 stop bits. The firmware line is 115200
  // bit/s with 1 stop bit.
  const sim::LineSettings bootLine{19200, 19200, 8, false, 2};
  const sim::LineSettings line{115200, 115200, 8, false, 1};
  const auto bootChar = sim::CharTime(bootLine, 19200);
  const auto wireChar = sim::CharTime(line, 115200);
  sim::SimTime t{};
  // Each byte first advances simulated time by one character's wire time and runs the chip up to
  // that point, so bytes arrive spaced as they would on the wire.
  auto send = [&](uint8_t b, const sim::LineSettings& l, sim::SimClock::duration c) {
    t += c;
    RunTo(chip, t);
    chip.Receive(b, l, t);
  };
  // The two opening bytes, then the program's length big-endian, then the program itself, all at
  // the boot line's pace.
  send(0x00, bootLine, bootChar);
  send(0x55, bootLine, bootChar);
  send(static_cast<uint8_t>(boot.size() >> 8), bootLine, bootChar);
  send(static_cast<uint8_t>(boot.size()), bootLine, bootChar);
  for (uint8_t b : boot) send(b, bootLine, bootChar);
  // Leaves 5 ms of idle chip time after the last program byte before the firmware phase starts.
  t += std::chrono::milliseconds(5);
  RunTo(chip, t);
  // Wall time and chip time both start here, so only the firmware phase is measured.
  const auto wallStart = Clock::now();
  const sim::SimTime chipStart = t;
  send(0xAB, line, wireChar);
  t += std::chrono::milliseconds(1);
  RunTo(chip, t);
  // Counts the bytes answered so far, including any reply to 0xAB within the 1 ms above, so the
  // loop below waits only for new answers.
  size_t answers = link.got.size();
  for (uint32_t address = 0; address < firmware.size(); address += 128) {
    for (uint8_t b : Packet(firmware, address)) send(b, line, wireChar);
    // Until the answer: the chip's own time, as fast as the core goes.
    while (link.got.size() == answers) {
      // Each fired deadline pulls t forward, never back. With no deadline left the chip can do
      // nothing more, so the wait ends rather than spinning.
      const auto d = chip.Deadline();
      if (!d) break;
      chip.OnDeadline();
      t = std::max(t, *d);
    }
    answers = link.got.size();
    // The next block starts one character after the later of the current time and the answer's
    // send time.
    t = std::max(t, link.last) + wireChar;
  }
  const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
  const double chipSeconds = std::chrono::duration<double>(t - chipStart).count();
  const sim::SimStats s = chip.Stats();
  std::printf(
      "model only: %u blocks answered 0xAA; %llu instructions in %.3f s of wall time: "
      "%.1f million instructions/s; %.1f s of chip time (wire and programming) run %.1f times "
      "faster than real time\n",
      s.blocksWritten, static_cast<unsigned long long>(s.instructions), wall,
      static_cast<double>(s.instructions) / wall / 1e6, chipSeconds, chipSeconds / wall);
}

// Discards everything but the last status or message text, which is reported at the end.
class QuietView final : public WriteView {
 public:
  void SetStatusText(const std::string& text) override { status = text; }
  void SetProgressPosition(int) override {}
  void SetProgressMax(int) override {}
  void SetStartEnabled(bool) override {}
  void SetAbortEnabled(bool) override {}
  void ClearMonitor() override {}
  void AddBitRateMarker(int) override {}
  void ShowMessage(const std::string& text) override { status = text; }
  void Beep() override {}
  std::string status;
};

class PhaseTimer final : public WriteObserver {
 public:
  void StateChanged(int from, int to) override {
    // The write phase is timed from the transition 52 to 60 to any entry into 70. If neither
    // happens, both times stay default and Seconds() returns 0.
    if (from == 52 && to == 60) begin = Clock::now();
    if (to == 70) end = Clock::now();
  }
  double Seconds() const { return std::chrono::duration<double>(end - begin).count(); }
  Clock::time_point begin, end;
};

struct Result {
  double seconds;
  std::string status;
  sim::SimStats stats;
  // True when the chip's flash after the run equals the firmware byte for byte.
  bool exact;
};

Result Paced(const std::vector<uint8_t>& bootProgram, const std::vector<uint8_t>& firmware,
             bool onCore) {
  sim::SimOptions options;
  options.eraseMs = 10;
  options.runBootProgram = onCore;
  sim::SimChip chip(options);
  chip.Start();

  platform::PlainMessageQueue queue;
  SystemWriteClock clock;
  QuietView view;
  ByteStream boot, echo, mot;
  // Frames the program as a two-byte big-endian length followed by the program. The same bytes go
  // out as the boot stream and are expected back as the echo.
  std::vector<uint8_t> framed = {static_cast<uint8_t>(bootProgram.size() >> 8),
                                 static_cast<uint8_t>(bootProgram.size())};
  framed.insert(framed.end(), bootProgram.begin(), bootProgram.end());
  boot.Write(framed.data(), framed.size());
  echo.Write(framed.data(), framed.size());
  mot.Write(firmware.data(), firmware.size());

  TCommX comm(queue);
  comm.SetDevicePath(chip.DevicePath());
  comm.SetBitRate(19200);
  comm.SetStopBit(csb2);
  comm.SetFlowCtrl(cfcNone);
  comm.SetBufLenTrans(6144);
  comm.SetBufLenReceive(6144);
  CommXWritePort port(comm);
  WriteSequence sequence(view, port, clock, queue, boot, echo, mot);
  // Reads whatever arrived and hands it to the sequence one byte at a time, in order.
  comm.OnReceive = [&](TCustomCommX& sender, int size) {
    std::vector<uint8_t> buffer(static_cast<std::size_t>(size));
    const int n = sender.Read(buffer.data(), size);
    for (int i = 0; i < n; ++i) sequence.HandleByte(buffer[static_cast<std::size_t>(i)]);
  };
  PhaseTimer timer;
  // Set before the Start click so the first state change is seen.
  sequence.SetObserver(&timer);
  comm.Open();
  sequence.ButtonStartClick();
  queue.RunUntil([&] { return !sequence.Running(); }, 600000);
  comm.Close();
  const auto stats = chip.Stats();
  // The flash is compared before Stop.
  const bool exact = chip.Flash() == firmware;
  chip.Stop();
  return {timer.Seconds(), view.status, stats, exact};
}

}  // namespace

int main(int argc, char** argv) {
  // Only the first argument is examined.
  const bool modelOnly = argc > 1 && std::strcmp(argv[1], "--model-only") == 0;
  const std::vector<uint8_t> boot = LoadBoot(TOLVANE_BOOT_PROGRAM);
  const std::vector<uint8_t> firmware = Firmware();
  std::printf("reference boot program: %zu bytes\n", boot.size());
  // The model run happens in both modes; --model-only just returns before the two paced runs.
  ModelOnly(boot, firmware);
  if (modelOnly) return 0;
  const Result core = Paced(boot, firmware, true);
  std::printf("on the core: firmware phase %.3f s, %u blocks, flash %s; %llu instructions\n",
              core.seconds, core.stats.blocksWritten, core.exact ? "exact" : "DIFFERS",
              static_cast<unsigned long long>(core.stats.instructions));
  const Result standIn = Paced(boot, firmware, false);
  std::printf("C++ stand-in (3 ms a block): firmware phase %.3f s, %u blocks\n", standIn.seconds,
              standIn.stats.blocksWritten);
  std::printf("ratio core / stand-in: %.3f\n", core.seconds / standIn.seconds);
  return 0;
}
