#pragma once

// Output that cannot hold up a write: the text goes to a thread of its own, which
// waits for a pipe nobody reads or a terminal stopped with Ctrl-S, while the run's
// thread goes on answering the chip in time.

#include <condition_variable>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>

namespace tolvane::cli {

class AsyncStream {
 public:
  explicit AsyncStream(std::ostream& to);
  // Writes what is left, however long that takes, then ends its thread.
  ~AsyncStream();
  AsyncStream(const AsyncStream&) = delete;
  AsyncStream& operator=(const AsyncStream&) = delete;

  // Text written here goes out in order once flushed. One writer at a time.
  std::ostream& Stream() { return stream_; }

 private:
  class Buffer final : public std::streambuf {
   public:
    explicit Buffer(AsyncStream& owner) : owner_(owner) {}

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize size) override;
    int sync() override;

   private:
    AsyncStream& owner_;
    std::string local_;  // written, not yet flushed
  };

  void Hand(std::string& text);
  void Run();

  std::ostream& to_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string pending_;  // flushed, not yet written
  bool stopping_ = false;
  Buffer buffer_;
  std::ostream stream_;
  std::thread thread_;
};

}  // namespace tolvane::cli
