#include "app/cli/async_output.h"

#include <atomic>
#include <chrono>
#include <utility>

#include "platform/interrupt.h"

namespace tolvane::cli {

namespace {

std::atomic<bool> abandoned{false};

}  // namespace

AsyncStream::AsyncStream(std::ostream& to)
    : queue_(std::make_shared<Queue>()),
      buffer_(*this),
      stream_(&buffer_),
      thread_([&to, queue = queue_] { Run(to, queue); }) {}

AsyncStream::~AsyncStream() {
  stream_.flush();
  const int stops = platform::InterruptCount();
  std::unique_lock lock(queue_->mutex);
  queue_->stopping = true;
  queue_->changed.notify_all();
  // All written, or the output gone (its writes then fail at once), ends the wait. A
  // reader that never reads must not keep a finished run: a stop request ends it, one
  // that came before once a write has waited that long for the reader.
  while (!queue_->done) {
    const int requests = platform::InterruptCount();
    const bool stalled =
        queue_->writing &&
        std::chrono::steady_clock::now() - queue_->writingSince > kStalledAfterStop;
    if (requests != stops || (requests > 0 && stalled)) {
      lock.unlock();
      abandoned = true;
      thread_.detach();
      return;
    }
    queue_->changed.wait_for(lock, std::chrono::milliseconds(100));
  }
  lock.unlock();
  thread_.join();
}

std::size_t AsyncStream::DroppedBytes() {
  std::lock_guard lock(queue_->mutex);
  return queue_->dropped;
}

bool AsyncStream::AnyAbandoned() {
  return abandoned.load();
}

AsyncStream::Buffer::int_type AsyncStream::Buffer::overflow(int_type c) {
  if (!traits_type::eq_int_type(c, traits_type::eof())) local_ += traits_type::to_char_type(c);
  return traits_type::not_eof(c);
}

std::streamsize AsyncStream::Buffer::xsputn(const char* text, std::streamsize size) {
  local_.append(text, static_cast<std::size_t>(size));
  return size;
}

int AsyncStream::Buffer::sync() {
  owner_.Hand(local_, std::exchange(keep_, false));
  return 0;
}

void AsyncStream::Hand(std::string& text, bool keep) {
  if (text.empty()) return;
  {
    std::lock_guard lock(queue_->mutex);
    if (!keep) queue_->droppable += text.size();
    queue_->chunks.push_back({std::move(text), keep});
    // A reader that has fallen this far behind loses the oldest progress first; what
    // is kept (results) stays whatever it costs.
    for (auto it = queue_->chunks.begin();
         queue_->droppable > kDroppableLimit && it != queue_->chunks.end();) {
      if (it->keep) {
        ++it;
        continue;
      }
      queue_->droppable -= it->text.size();
      queue_->dropped += it->text.size();
      it = queue_->chunks.erase(it);
    }
  }
  text.clear();
  queue_->changed.notify_all();
}

void AsyncStream::Run(std::ostream& to, const std::shared_ptr<Queue>& queue) {
  std::unique_lock lock(queue->mutex);
  for (;;) {
    queue->changed.wait(lock, [&] { return queue->stopping || !queue->chunks.empty(); });
    if (queue->chunks.empty()) {  // stopping, all written
      queue->done = true;
      queue->changed.notify_all();
      return;
    }
    Chunk chunk = std::move(queue->chunks.front());
    queue->chunks.pop_front();
    if (!chunk.keep) queue->droppable -= chunk.text.size();
    queue->writing = true;
    queue->writingSince = std::chrono::steady_clock::now();
    lock.unlock();
    to.write(chunk.text.data(), static_cast<std::streamsize>(chunk.text.size()));
    to.flush();
    lock.lock();
    queue->writing = false;
  }
}

void KeepNext(std::ostream& stream) {
  if (auto* buffer = dynamic_cast<AsyncStream::Buffer*>(stream.rdbuf())) buffer->KeepNext();
}

}  // namespace tolvane::cli
