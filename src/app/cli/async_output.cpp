#include "app/cli/async_output.h"

#include <utility>

namespace tolvane::cli {

AsyncStream::AsyncStream(std::ostream& to)
    : to_(to), buffer_(*this), stream_(&buffer_), thread_([this] { Run(); }) {}

AsyncStream::~AsyncStream() {
  stream_.flush();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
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
  owner_.Hand(local_);
  return 0;
}

void AsyncStream::Hand(std::string& text) {
  if (text.empty()) return;
  {
    std::lock_guard lock(mutex_);
    pending_ += text;
  }
  text.clear();
  changed_.notify_all();
}

void AsyncStream::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
    if (pending_.empty()) return;  // stopping, all written
    const std::string text = std::exchange(pending_, {});
    lock.unlock();
    to_.write(text.data(), static_cast<std::streamsize>(text.size()));
    to_.flush();
    lock.lock();
  }
}

}  // namespace tolvane::cli
