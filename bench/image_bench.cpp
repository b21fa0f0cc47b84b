// Loading a full 256 KiB firmware written as S3 records of 32 data bytes, next to srec_cat
// converting the same file to binary, and the same load on a file four times as long.
//
//   image_bench [benchmark flags]
//
// Prints Google Benchmark's table, then the ratio srec_cat / LoadMotFile and the 4x / 1x
// ratio that shows the load is linear in the file's size.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "image/mot_image.h"
#include "srecord.h"
#include "temp_dir.h"

namespace {

using namespace tolvane;

// Keeps only the last message, so an empty `last` after a load means nothing was reported.
class NullSink : public MessageSink {
 public:
  void ShowMessage(const std::string& text) override { last = text; }
  std::string last;
};

struct Files {
  test::TempDir dir{"image-bench"};
  std::string once;  // the image once
  std::string four;  // the same records four times over
  std::size_t onceSize = 0;
  std::size_t fourSize = 0;
};

// Written on first use, removed by main.
Files* g_files = nullptr;

// Builds both files once, on the first call, from a fixed seed. The fourfold file repeats the same
// addresses, so it yields the same 256 KiB image from four times the text.
const Files& TestFiles() {
  if (g_files != nullptr) return *g_files;
  g_files = new Files;
  Files& f = *g_files;
  std::mt19937 rng(256);
  std::vector<uint8_t> image(kFlashSize);
  for (uint8_t& b : image) b = static_cast<uint8_t>(rng() & 0xFF);
  const std::string records = test::SRecords(3, 0, image);
  // Fixed header and end records wrap the data records in both files.
  const std::string head = "S00600004844521B\r\n";
  const std::string tail = "S70500000000FA\r\n";
  auto write = [&](const char* name, int times) {
    const std::string path = f.dir.Path(name);
    std::ofstream out(path, std::ios::binary);
    out << head;
    for (int i = 0; i < times; ++i) out << records;
    out << tail;
    return path;
  };
  f.once = write("full.mot", 1);
  f.four = write("full4.mot", 4);
  // The file sizes feed SetBytesProcessed, so throughput is reported per byte of text.
  f.onceSize = std::filesystem::file_size(f.once);
  f.fourSize = std::filesystem::file_size(f.four);
  return f;
}

void BM_LoadMotFile(benchmark::State& state) {
  const Files& f = TestFiles();
  // Arg 4 loads the fourfold file and any other argument the single one.
  const bool four = state.range(0) == 4;
  const std::string& file = four ? f.four : f.once;
  ByteStream stream;
  NullSink sink;
  for (auto _ : state) {
    LoadMotFile(file, stream, kFlashSize, sink);
    benchmark::DoNotOptimize(stream.Bytes().data());
  }
  // Checked once after timing: any load must give exactly kFlashSize bytes and report nothing.
  if (stream.Size() != kFlashSize || !sink.last.empty()) state.SkipWithError("load failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(four ? f.fourSize : f.onceSize));
}
BENCHMARK(BM_LoadMotFile)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_SrecCat(benchmark::State& state) {
  const Files& f = TestFiles();
  // Probes for srec_cat so a machine without it skips this benchmark instead of failing.
  if (std::system("srec_cat -version >/dev/null 2>&1") != 0) {
    state.SkipWithError("srec_cat not installed");
    return;
  }
  const std::string command =
      "exec srec_cat " + f.once + " -fill 0xFF 0 0x40000 -o - -binary >/dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("srec_cat failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(f.onceSize));
}
// Real time is used because the work runs in a child process, whose CPU time this process does not
// count.
BENCHMARK(BM_SrecCat)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each benchmark's real time per iteration (ms) for the summary.
class Collector : public benchmark::ConsoleReporter {
 public:
  Collector() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Keeps only plain iteration runs that had no error, not aggregates. A later run with the
      // same name overwrites an earlier one.
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        realMs[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> realMs;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  std::fflush(stdout);

  // Returns the first collected name that starts with the prefix, or 0 when none does; 0 then
  // means "not run" in the summary below.
  const auto find = [&](const std::string& prefix) {
    for (const auto& [name, ms] : collector.realMs) {
      if (name.rfind(prefix, 0) == 0) return ms;
    }
    return 0.0;
  };
  const double load = find("BM_LoadMotFile/1");
  const double load4 = find("BM_LoadMotFile/4");
  const double srec = find("BM_SrecCat/1");
  // The files were never built if no selected benchmark asked for them, so there is nothing to
  // report or delete.
  if (g_files == nullptr) return 0;
  const Files& f = *g_files;
  std::printf("\nfull 256 KiB firmware as S3 records of 32 data bytes, %zu bytes of text\n",
              f.onceSize);
  if (load > 0) std::printf("  LoadMotFile:                 %8.3f ms\n", load);
  if (srec > 0) std::printf("  srec_cat to binary:          %8.3f ms\n", srec);
  if (load > 0 && srec > 0) {
    std::printf("  srec_cat / LoadMotFile:      %8.1fx  (target: at least 5x)\n", srec / load);
  }
  if (load > 0 && load4 > 0) {
    std::printf("  LoadMotFile 4x file / 1x:    %8.2f   (linear: 4)\n", load4 / load);
  }
  delete g_files;
  return 0;
}
