#pragma once

// Output that cannot hold up a write: the text goes to a thread of its own, which
// waits for a pipe nobody reads or a terminal stopped with Ctrl-S, while the run's
// thread goes on answering the chip in time.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>

namespace tolvane::cli {

class AsyncStream {
 public:
  // What may wait for a reader that does not read: beyond it the oldest text that is
  // not kept (progress, events) is dropped.
  static constexpr std::size_t kDroppableLimit = 1 << 20;
  // After a stop request, a reader that has left a write waiting this long is given up.
  static constexpr std::chrono::milliseconds kStalledAfterStop{1000};

  explicit AsyncStream(std::ostream& to);
  // Writes what is left, then ends its thread; a reader that never reads holds it only
  // until its output goes away or a stop request comes (the text is then given up).
  ~AsyncStream();
  AsyncStream(const AsyncStream&) = delete;
  AsyncStream& operator=(const AsyncStream&) = delete;

  // Text written here goes out in order once flushed. One writer at a time.
  std::ostream& Stream() { return stream_; }
  // Text dropped so far because the reader fell behind.
  std::size_t DroppedBytes();

  // Whether some stream gave up text that a stalled reader never took: the process
  // must then end without flushing its standard streams, which would wait as well.
  static bool AnyAbandoned();

 private:
  struct Chunk {
    std::string text;
    bool keep = false;
  };
  // Shared with the writing thread, which may outlive the stream when given up.
  struct Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Chunk> chunks;  // flushed, not yet written
    std::size_t droppable = 0;
    std::size_t dropped = 0;
    bool writing = false;  // a write waits for the reader
    std::chrono::steady_clock::time_point writingSince;
    bool stopping = false;
    bool done = false;
  };

  class Buffer final : public std::streambuf {
   public:
    explicit Buffer(AsyncStream& owner) : owner_(owner) {}
    // The next text flushed is kept whatever the reader does (a result).
    void KeepNext() { keep_ = true; }

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize size) override;
    int sync() override;

   private:
    AsyncStream& owner_;
    std::string local_;  // written, not yet flushed
    bool keep_ = false;
  };
  friend void KeepNext(std::ostream& stream);

  void Hand(std::string& text, bool keep);
  static void Run(std::ostream& to, const std::shared_ptr<Queue>& queue);

  std::shared_ptr<Queue> queue_;
  Buffer buffer_;
  std::ostream stream_;
  std::thread thread_;
};

// Marks what is next flushed on `stream` as a result, never dropped for a reader that
// falls behind. Nothing for a stream that is not an AsyncStream's.
void KeepNext(std::ostream& stream);

}  // namespace tolvane::cli
