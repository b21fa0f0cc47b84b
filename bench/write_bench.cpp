// Whole-run timing of the firmware phase against the simulated chip paced at the
// real line rate, reported next to what the wire allows.
//
//   write_bench [--block-ms N]
//
// The wire's limit for a full image: 2048 blocks of 133 characters out and one
// answer back, 10 bits a character at 115200 bit/s, plus the chip's programming
// time per block. The ratio shows how much the host adds on top.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>

#include "comm/CommX.h"
#include "platform/message_queue.h"
#include "sequence/write_sequence.h"
#include "sim/sim_chip.h"

namespace {

using namespace tolvane;
using Clock = std::chrono::steady_clock;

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

// Times the block walk: from the ready answer to the completion ending.
class PhaseTimer final : public WriteObserver {
 public:
  void StateChanged(int from, int to) override {
    if (from == 52 && to == 60) begin = Clock::now();
    if (to == 70) end = Clock::now();
  }
  double Seconds() const { return std::chrono::duration<double>(end - begin).count(); }
  Clock::time_point begin, end;
};

struct Result {
  double seconds;
  std::string status;
  uint32_t blocks;
};

Result RunOnce(const std::vector<uint8_t>& firmware, bool paced, uint32_t blockMs) {
  sim::SimOptions options;
  options.fast = !paced;
  options.eraseMs = 10;
  options.blockMs = blockMs;
  sim::SimChip chip(options);
  chip.Start();

  platform::PlainMessageQueue queue;
  SystemWriteClock clock;
  QuietView view;
  ByteStream boot, echo, mot;
  const std::vector<uint8_t> framed = {0x00, 0x04, 0x01, 0x02, 0x03, 0x04};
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
  comm.OnReceive = [&](TCustomCommX& sender, int size) {
    std::vector<uint8_t> buffer(static_cast<std::size_t>(size));
    const int n = sender.Read(buffer.data(), size);
    for (int i = 0; i < n; ++i) sequence.HandleByte(buffer[static_cast<std::size_t>(i)]);
  };
  PhaseTimer timer;
  sequence.SetObserver(&timer);
  comm.Open();
  sequence.ButtonStartClick();
  queue.RunUntil([&] { return !sequence.Running(); }, 600000);
  comm.Close();
  const auto stats = chip.Stats();
  chip.Stop();
  return {timer.Seconds(), view.status, stats.blocksWritten};
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t blockMs = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--block-ms") == 0 && i + 1 < argc) {
      blockMs = static_cast<uint32_t>(std::atoi(argv[++i]));
    }
  }
  std::vector<uint8_t> full(0x40000);
  std::iota(full.begin(), full.end(), uint8_t{0});
  const Result written = RunOnce(full, true, blockMs);
  const double limit = 2048.0 * 134 * 10 / 115200 + 2048.0 * blockMs / 1000;
  std::printf(
      "full image, paced at 115200 bit/s: %u blocks in %.3f s; wire limit %.3f s; "
      "ratio %.4f (%.2f%% over); host turnaround %.3f ms/block\n  final status: %s\n",
      written.blocks, written.seconds, limit, written.seconds / limit,
      (written.seconds / limit - 1) * 100, (written.seconds - limit) * 1000 / 2048,
      written.status.c_str());

  const Result blank = RunOnce(std::vector<uint8_t>(0x40000, 0xFF), false, blockMs);
  std::printf("all-blank walk (2048 skipped blocks): %.1f ms\n  final status: %s\n",
              blank.seconds * 1000, blank.status.c_str());
  return 0;
}
