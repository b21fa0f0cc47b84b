// `write` on several ports at once, or board after board (--repeat): each port runs
// its BoardRun on a thread of its own, with its own port component, queue and clock,
// so nothing one port does can hold up another.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "app/cli/board_run.h"
#include "app/cli/cli.h"
#include "app/cli/run_clock.h"
#include "app/cli/station_output.h"
#include "app/cli/write_report.h"
#include "platform/interrupt.h"

namespace tolvane::cli {

namespace {

struct PortJob {
  PortTotals totals;
  bool stopped = false;  // ended by a stop request
  int status = kExitOk;  // as the port's run alone would end
};

}  // namespace

int RunStation(const WriteArgs& args, Io& io, const Images& images, BoardLog* log) {
  StationOutput station(io.out, io.err, {args.json, args.repeat, io.errTerminal}, args.ports,
                        SteadySeconds);
  std::vector<PortJob> jobs(args.ports.size());
  EnterGate enter;
  std::mutex mutex;
  std::condition_variable done;
  std::size_t running = jobs.size();
  std::vector<std::thread> threads;
  {
    // The stop requests stay with this thread, which tells the ports through the count.
    platform::WorkersIgnoreInterrupts quiet;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      threads.emplace_back([&, i] {
        const std::string& port = args.ports[i];
        PortOutput output(station, i, args.repeat);
        WriteTracker tracker(output, SteadySeconds, LocalDateTime);
        std::unique_ptr<BoardRun> run;
        try {
          BoardRunHooks hooks;
          hooks.say = [&](const std::string& text) { station.Message(i, text); };
          hooks.board = [&](const BoardResult& board) { station.Board(i, board); };
          hooks.prompt = [&](const std::string& text) { station.Prompt(i, text); };
          hooks.enter = &enter;
          hooks.worker = true;
          hooks.openPort = io.openPort;
          hooks.makeClock = io.makeClock;
          run = std::make_unique<BoardRun>(args, images, port, tracker, log, std::move(hooks));
          jobs[i].status = run->Run();
          jobs[i].totals = run->Totals();
          jobs[i].stopped = run->Stopped();
        } catch (const std::exception& e) {
          // The boards counted so far stand.
          if (run) jobs[i].totals = run->Totals();
          station.Message(i, e.what());
          jobs[i].totals.port = port;
          jobs[i].totals.ran = true;
          jobs[i].totals.last.result = WriteEnding::Kind::Failed;
          jobs[i].totals.last.message = e.what();
          jobs[i].status = kExitRunFailed;
        }
        std::lock_guard lock(mutex);
        --running;
        done.notify_all();
      });
    }
  }
  bool told = false;
  const auto finished = [&] {
    std::lock_guard lock(mutex);
    return running == 0;
  };
  while (!finished()) {
    if (io.keyboard != nullptr && enter.Waiting()) {
      if (enter.TakeFresh()) io.keyboard->Drop();
      if (io.keyboard->Enter(kRunSliceMs)) enter.Press();
      // Nobody is left to press Enter: the station ends as a stop ends it.
      if (io.keyboard->Ended()) platform::StopAtEndOfInput();
    } else {
      std::unique_lock lock(mutex);
      done.wait_for(lock, std::chrono::milliseconds(kRunSliceMs), [&] { return running == 0; });
    }
    if (!told && platform::InterruptCount() > 0) {
      told = true;
      station.Interrupted();
    }
  }
  for (std::thread& t : threads) t.join();

  std::vector<PortTotals> totals;
  bool stopped = platform::InterruptCount() > 0;
  int complete = 0;
  int written = 0;
  int failed = 0;
  for (const PortJob& job : jobs) {
    totals.push_back(job.totals);
    stopped = stopped || job.stopped;
    complete += job.totals.ran && job.totals.last.result == WriteEnding::Kind::Complete;
    written += job.totals.written;
    failed += job.totals.failed;
  }
  const int ports = static_cast<int>(jobs.size());
  WriteEnding::Kind result = WriteEnding::Kind::Failed;
  std::string message;
  if (args.repeat) {
    message = std::to_string(written) + " boards written, " + std::to_string(failed) + " failed";
    if (stopped) {
      result = WriteEnding::Kind::Suspended;
      message = std::string("stopped by ") + platform::InterruptName() + ": " + message;
    }
  } else if (stopped) {
    result = WriteEnding::Kind::Suspended;
    message = std::string("stopped by ") + platform::InterruptName() + ": " +
              std::to_string(complete) + " of " + std::to_string(ports) + " ports complete";
  } else if (complete == ports) {
    result = WriteEnding::Kind::Complete;
    message = "all " + std::to_string(ports) + " ports complete";
  } else {
    message = std::to_string(ports - complete) + " of " + std::to_string(ports) + " ports failed";
  }
  station.Finish(totals, result, message);
  int status = kExitRunFailed;
  switch (result) {
    case WriteEnding::Kind::Complete:
      status = kExitOk;
      break;
    case WriteEnding::Kind::Suspended:
      status = platform::InterruptExitCode();
      break;
    case WriteEnding::Kind::Failed:
      // One port that could not be had (not there, busy, this program's own terminal)
      // ends as a single write on it does.
      if (jobs.size() == 1 && jobs.front().status == kExitPort) status = kExitPort;
      break;
  }
  return status;
}

}  // namespace tolvane::cli
