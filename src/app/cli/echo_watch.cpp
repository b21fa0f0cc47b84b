/*
 * Wraps each opened serial port so that the first bytes written and read are copied into one
 * shared record, and then compares the two to spot a line that only echoes. The ports made by
 * Maker forward every call to the port they wrap. Writes are recorded as they start. Reads are
 * recorded when they finish, either at once in ReadStart or later through ReadPoll. Reset empties
 * the record for a new run, Echoes judges what was kept, and each direction keeps at most
 * kWatchedBytes.
 */
#include "app/cli/echo_watch.h"

#include <algorithm>
#include <map>
#include <utility>

namespace tolvane::cli {

namespace {

using platform::IoStatus;
using platform::ReadRequest;
using platform::WriteRequest;

// A port that notes what goes through it and leaves everything else to the one it wraps.
class WatchedPort final : public platform::SerialPort {
 public:
  WatchedPort(std::shared_ptr<platform::SerialPort> port, std::shared_ptr<EchoWatch::Record> record)
      : port_(std::move(port)), record_(std::move(record)) {}

  void Close() override { port_->Close(); }
  bool IsOpen() const override { return port_->IsOpen(); }
  uint32_t Handle() const override { return port_->Handle(); }
  const std::string& Path() const override { return port_->Path(); }
  bool SetupBuffers(uint32_t in, uint32_t out) override { return port_->SetupBuffers(in, out); }
  bool Purge(uint32_t flags) override { return port_->Purge(flags); }
  bool GetState(platform::LineSettings& s) override { return port_->GetState(s); }
  bool SetState(const platform::LineSettings& s) override { return port_->SetState(s); }
  bool GetTimeouts(platform::Timeouts& t) override { return port_->GetTimeouts(t); }
  bool SetTimeouts(const platform::Timeouts& t) override { return port_->SetTimeouts(t); }
  bool SetMask(uint32_t mask) override { return port_->SetMask(mask); }
  bool WaitEvent(uint32_t& mask, platform::Event& wake) override {
    return port_->WaitEvent(mask, wake);
  }
  bool HungUp() const override { return port_->HungUp(); }
  bool ClearError(uint32_t& errors, uint32_t& inQueue) override {
    return port_->ClearError(errors, inQueue);
  }
  bool TakeErrors(uint32_t& errors) override { return port_->TakeErrors(errors); }
  bool OutputCount(uint32_t& out) override { return port_->OutputCount(out); }
  bool EscapeFunction(uint32_t function) override { return port_->EscapeFunction(function); }
  bool ModemStatus(uint32_t& lines) override { return port_->ModemStatus(lines); }
  IoStatus WriteStart(const void* data, uint32_t size, WriteRequest& request,
                      uint32_t& written) override {
    // The whole buffer is recorded before the write starts, whatever count the write later reports
    // as written.
    record_->Add(record_->sent, data, size);
    return port_->WriteStart(data, size, request, written);
  }
  bool WriteWait(WriteRequest& request, uint32_t& written) override {
    return port_->WriteWait(request, written);
  }
  bool DrainOutput() override { return port_->DrainOutput(); }
  IoStatus ReadStart(void* data, uint32_t size, ReadRequest& request, uint32_t& got) override {
    const IoStatus status = port_->ReadStart(data, size, request, got);
    // Done means `got` bytes are already in `data`, so they can be recorded now.
    if (status == IoStatus::Done) {
      record_->Add(record_->received, data, got);
    } else if (status == IoStatus::Pending) {
      std::lock_guard lock(mutex_);
      reads_[&request] = data;
    }
    return status;
  }
  IoStatus ReadPoll(ReadRequest& request, uint32_t& got) override {
    const IoStatus status = port_->ReadPoll(request, got);
    if (status == IoStatus::Pending) return status;
    void* data = nullptr;
    {
      std::lock_guard lock(mutex_);
      const auto it = reads_.find(&request);
      // A request not remembered here was never left pending by ReadStart, so its result is passed
      // on untouched.
      if (it == reads_.end()) return status;
      data = it->second;
      // The entry goes on any finished outcome, failures included, so the map only holds reads
      // still in flight.
      reads_.erase(it);
    }
    if (status == IoStatus::Done) record_->Add(record_->received, data, got);
    return status;
  }

 private:
  std::shared_ptr<platform::SerialPort> port_;
  std::shared_ptr<EchoWatch::Record> record_;
  std::mutex mutex_;
  std::map<const ReadRequest*, void*> reads_;  // reads still pending, where they read to
};

}  // namespace

void EchoWatch::Record::Add(std::vector<uint8_t>& to, const void* data, uint32_t size) {
  std::lock_guard lock(mutex);
  const auto* bytes = static_cast<const uint8_t*>(data);
  // The inner min keeps the subtraction from wrapping when `to` is already full. With 60 bytes
  // kept and 10 offered, n is 4; at 64 kept, n is 0.
  const std::size_t n =
      std::min<std::size_t>(size, kWatchedBytes - std::min(kWatchedBytes, to.size()));
  to.insert(to.end(), bytes, bytes + n);
}

EchoWatch::EchoWatch() : record_(std::make_shared<Record>()) {}

platform::PortMaker EchoWatch::Maker(platform::PortMaker inner) const {
  // The lambda holds its own shared_ptr to the record, so ports opened later still write into it
  // after this watch is gone.
  return [record = record_, inner = std::move(inner)](
             const std::string& name,
             platform::OpenFailure* failure) -> std::shared_ptr<platform::SerialPort> {
    auto port = inner ? inner(name, failure) : platform::SerialPort::Open(name, failure);
    // A failed open yields no port; whatever `failure` says was filled in by the inner maker or by
    // Open.
    if (!port) return nullptr;
    return std::make_shared<WatchedPort>(std::move(port), record);
  };
}

void EchoWatch::Reset() {
  std::lock_guard lock(record_->mutex);
  record_->sent.clear();
  record_->received.clear();
}

bool EchoWatch::Echoes() const {
  std::lock_guard lock(record_->mutex);
  const auto& sent = record_->sent;
  const auto& received = record_->received;
  // Empty received bytes prove nothing, and more received than sent cannot be an echo. Otherwise
  // received must be a prefix of sent that holds 0x55. Sent 00 00 55 with received 00 00 55 gives
  // true; received 00 00 AA gives false.
  if (received.empty() || received.size() > sent.size()) return false;
  // A chip answers the erase command 0x55 with 0xAA or 0xFF, never with 0x55.
  return std::equal(received.begin(), received.end(), sent.begin()) &&
         std::find(received.begin(), received.end(), 0x55) != received.end();
}

}  // namespace tolvane::cli
