#pragma once

// A serial port whose far end lives in this process: what the host writes goes
// to a peer, and what the peer sends arrives at the host as if from a device.
// Built on the standard library's threads only, so it runs wherever the rest
// does. Optional wire pacing makes each byte take its time at the line's bit
// rate and framing.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/serial.h"

namespace tolvane::platform {

// The host's output lines as the far end sees them.
inline constexpr uint32_t kHostDtr = 0x1;
inline constexpr uint32_t kHostRts = 0x2;
inline constexpr uint32_t kHostBreak = 0x4;

// The far end of a loopback port.
class LoopbackPeer {
 public:
  virtual ~LoopbackPeer() = default;
  // Bytes the host sent, once they are off the wire, with the line settings they
  // were sent at. Called on the port's wire thread without the port's lock, so
  // the peer may answer from here.
  virtual void FromHost(const uint8_t* data, size_t size, const LineSettings& line) = 0;
  // The host closed the port.
  virtual void HostClosed() {}
  // The host changed its output lines (kHost* bits), from the thread that changed
  // them, without the port's lock. Calls come one at a time, in order.
  virtual void HostLines(uint32_t /*lines*/) {}
};

struct LoopbackOptions {
  bool paced = false;  // bytes take their wire time in both directions
};

class LoopbackPort final : public SerialPort {
 public:
  explicit LoopbackPort(std::string name, LoopbackOptions options = {});
  ~LoopbackPort() override;

  // Connects the far end; null disconnects. Returns once any call into the old
  // peer has returned.
  void Attach(LoopbackPeer* peer);
  // The far end sends `size` bytes to the host.
  void ToHost(const uint8_t* data, size_t size);
  // The far end goes away, as an adapter pulled out: the host sees a hang-up.
  void HangUp();
  // The far end drives the host's modem-status inputs (kModem* bits).
  void SetModemStatus(uint32_t lines);
  // How often the host has looked at its modem-status inputs on this opening.
  uint64_t ModemLooks() const { return modemLooks_; }
  // The host's output lines now (kHost* bits): DTR and RTS raised on opening, as
  // a system's driver does.
  uint32_t HostLines() const;
  // Time one character takes at these settings: start bit, data, parity, stop bits.
  static std::chrono::nanoseconds CharTime(const LineSettings& line);

  void Close() override;
  bool IsOpen() const override;
  uint32_t Handle() const override { return handle_; }
  const std::string& Path() const override { return name_; }
  bool SetupBuffers(uint32_t inSize, uint32_t outSize) override;
  bool Purge(uint32_t flags) override;
  bool GetState(LineSettings& settings) override;
  bool SetState(const LineSettings& settings) override;
  bool GetTimeouts(Timeouts& timeouts) override;
  bool SetTimeouts(const Timeouts& timeouts) override;
  bool SetMask(uint32_t mask) override;
  bool WaitEvent(uint32_t& mask, Event& wake) override;
  bool HungUp() const override;
  bool ClearError(uint32_t& errors, uint32_t& inQueue) override;
  bool OutputCount(uint32_t& outQueue) override;
  bool EscapeFunction(uint32_t function) override;
  bool ModemStatus(uint32_t& lines) override;
  IoStatus WriteStart(const void* data, uint32_t size, WriteRequest& request,
                      uint32_t& written) override;
  bool WriteWait(WriteRequest& request, uint32_t& written) override;
  bool DrainOutput() override;
  IoStatus ReadStart(void* data, uint32_t size, ReadRequest& request, uint32_t& got) override;
  IoStatus ReadPoll(ReadRequest& request, uint32_t& got) override;
  // `errors` are returned by the next ClearError; with `announce` an event wait
  // also sees them (kEventError, and kEventBreak for kErrorBreak).
  void InjectLineErrors(uint32_t errors, bool announce);

 private:
  using Clock = std::chrono::steady_clock;
  struct Sent {
    uint8_t value;
    LineSettings line;
  };
  struct Arriving {
    uint8_t value;
    Clock::time_point due;
  };

  void Wire();
  void KickWaiter();  // with mutex_ held
  // Sets the output lines to `lines` and tells the peer when they changed.
  bool ChangeLines(uint32_t clear, uint32_t set);
  bool TakeRead(IoRecord& record);

  const std::string name_;
  const LoopbackOptions options_;
  const uint32_t handle_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
  bool hungUp_ = false;
  bool hangUpReported_ = false;
  LineSettings settings_;
  Timeouts timeouts_;
  uint32_t mask_ = 0;
  uint64_t maskGeneration_ = 0;
  uint32_t outSize_ = 4096;
  uint64_t txGeneration_ = 0;
  uint64_t rxGeneration_ = 0;
  std::deque<Sent> outgoing_;      // written, not yet off the wire
  bool sending_ = false;           // the wire thread holds bytes taken from outgoing_
  Clock::time_point txFree_{};     // when the wire is free for the next byte out
  std::deque<Arriving> arriving_;  // from the peer, still on the wire
  Clock::time_point rxFree_{};
  std::deque<uint8_t> input_;  // arrived, unread
  bool arrived_ = false;       // arrivals not yet announced
  uint32_t injectedErrors_ = 0;
  uint32_t injectedEvents_ = 0;
  uint32_t modemLines_ = 0;
  std::atomic<uint64_t> modemLooks_{0};
  uint32_t hostLines_ = kHostDtr | kHostRts;
  std::mutex linesMutex_;  // keeps the peer's line calls in order
  Event* waiter_ = nullptr;
  bool kicked_ = false;

  LoopbackPeer* peer_ = nullptr;
  int peerCalls_ = 0;
  bool stopping_ = false;
  std::thread wire_;
};

// Names that OpenRegisteredOrDevice resolves to a port made in this process (a
// loopback whose far end is a simulated device) before it looks for a device.
// A name whose port is still open is busy, as a device would be.
using NamedPortMaker = std::function<std::shared_ptr<SerialPort>()>;
void RegisterPortName(const std::string& name, NamedPortMaker maker);
void UnregisterPortName(const std::string& name);

// True when `name` is registered, with the port or the failure.
bool OpenRegistered(const std::string& name, std::shared_ptr<SerialPort>& port,
                    OpenFailure& failure);

// The port maker of tests: a registered name, else the system's device.
std::shared_ptr<SerialPort> OpenRegisteredOrDevice(const std::string& name,
                                                   OpenFailure* failure = nullptr);

}  // namespace tolvane::platform
