#pragma once

// Fakes for driving the write engine one step at a time with a hand-moved clock.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/message_queue.h"
#include "sequence/write_sequence.h"
#include "test_clock.h"

namespace tolvane::testing {

// Runs nothing by itself: a test runs the queued calls one by one. A poll is queued
// like any call; how long it would rest is kept, so a test can move the clock by it.
class FakeQueue final : public platform::MessageQueue {
 public:
  void Post(Call call) override {
    calls.push_back(std::move(call));
    rests.push_back(std::nullopt);
  }
  void PostPoll(Call call, uint32_t dueInMs) override {
    calls.push_back(std::move(call));
    rests.push_back(dueInMs);
  }
  void WakePolls() override { ++wakes; }
  bool Send(Call call) override {
    call();
    return true;
  }
  void ProcessMessages() override {
    for (std::size_t n = calls.size(); n > 0 && RunOne(); --n) {
    }
  }
  bool IsGuiThread() const override { return true; }
  bool RunOne() {
    if (calls.empty()) return false;
    Call call = std::move(calls.front());
    calls.pop_front();
    rests.pop_front();
    call();
    return true;
  }
  // How long the next call would rest: empty for a plain post.
  std::optional<uint32_t> NextRest() const { return rests.empty() ? std::nullopt : rests.front(); }
  void Clear() {
    calls.clear();
    rests.clear();
  }
  std::deque<Call> calls;
  std::deque<std::optional<uint32_t>> rests;
  int wakes = 0;
};

class FakePort final : public WritePort {
 public:
  bool Write(const uint8_t* buffer, int count) override {
    Fail("write:" + std::to_string(count));
    writes.emplace_back(buffer, buffer + count);
    if (holdPackets && count == WriteSequence::kPacketSize) outputPending = true;
    return true;
  }
  bool OutputPending() override { return outputPending; }
  void Purge() override {
    ++purges;
    outputPending = false;
    purgedAt.push_back(log.size());
  }
  void SetBitRate(int rate) override {
    if (lost) throw ECommError("Error at BitRate setting");
    Fail("rate:" + std::to_string(rate));
    bitRate = rate;
    log.push_back("rate:" + std::to_string(rate));
  }
  void SetStopBit(TCommStopBits bits) override {
    // A vanished device refuses every setting, as the real one does.
    lost = lost || vanishOnSetting;
    if (lost) throw ECommError("Error at StopBit setting");
    Fail("stop:" + std::to_string(bits));
    stopBit = bits;
    log.push_back("stop:" + std::to_string(bits));
  }
  bool Lost() override { return lost; }
  std::string Name() override { return "COM3 (/dev/ttyUSB0)"; }
  // The first call that matches `failAt` ("rate:19200", "stop:0", "write:133")
  // raises `failure`, as a port whose device went away does.
  void Fail(const std::string& call) {
    if (failAt.empty() || call != failAt) return;
    failAt.clear();
    throw ECommError(failure);
  }
  std::string failAt;
  std::string failure = "Error at BitRate setting";
  std::vector<std::vector<uint8_t>> writes;
  // With holdPackets, each block packet stays unsent until the test clears outputPending.
  bool holdPackets = false;
  bool outputPending = false;
  int purges = 0;
  std::vector<std::size_t> purgedAt;  // the log's size at each purge
  std::vector<std::string> log;
  int bitRate = 9600;
  TCommStopBits stopBit = csb1;
  bool lost = false;
  bool vanishOnSetting = false;  // the device goes at the next setting
};

// Records the calls that show something to the user, in order.
class FakeView final : public WriteView {
 public:
  void SetStatusText(const std::string& text) override {
    status = text;
    shown.push_back("status:" + text);
  }
  void SetProgressPosition(int position) override { progress = position; }
  void SetProgressMax(int max) override { progressMax = max; }
  void SetStartEnabled(bool enabled) override { startEnabled = enabled; }
  void SetAbortEnabled(bool enabled) override { abortEnabled = enabled; }
  void ClearMonitor() override { ++monitorClears; }
  void AddBitRateMarker(int) override { ++markers; }
  void ShowMessage(const std::string& text) override { shown.push_back("box:" + text); }
  void Beep() override { shown.push_back("beep"); }

  std::string status;
  std::vector<std::string> shown;
  int progress = -1;
  int progressMax = -1;
  bool startEnabled = true;
  bool abortEnabled = false;
  int monitorClears = 0;
  int markers = 0;
};

}  // namespace tolvane::testing
