// CPU use of the window over one write, driven by clicks as a user drives it:
//
//   window_cpu_bench BOOT FIRMWARE [--monitor]
//
// COM1 must lead to the chip (tolvane-sim --link $XDG_CONFIG_HOME/tolvane/ports/com1;
// bench/cpu_use sets that up). Prints the process's CPU time (every thread) from the
// Start click to the end of the run, as a share of one core over the run's wall time.

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "app/qt/main_window.h"
#include "app/qt/qt_message_queue.h"
#include "sequence/write_sequence.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: window_cpu_bench BOOT FIRMWARE [--monitor]\n");
    return 2;
  }
  const bool monitor = argc > 3 && std::strcmp(argv[3], "--monitor") == 0;
  tolvane::qt::QtMessageQueue queue;
  tolvane::SystemWriteClock clock;
  std::string message;
  int result = 0;
  {
    tolvane::qt::MainWindow window(queue, clock);
    tolvane::qt::QtForm1View& v = window.View();
    const std::string files[] = {argv[1], argv[2]};
    v.SetDialogHook([&](tolvane::qt::QtForm1View::Dialog which) {
      return files[which == tolvane::qt::QtForm1View::Dialog::Boot ? 0 : 1];
    });
    v.SetMessageHook([&](const std::string& text) { message = text; });
    window.Create();
    v.show();
    if (monitor) v.CheckBoxSpeedUp()->click();
    v.ButtonBoot()->click();
    v.ButtonMot()->click();
    if (!message.empty()) {
      std::fprintf(stderr, "window_cpu_bench: %s\n", message.c_str());
      return 1;
    }

    const auto wallStart = std::chrono::steady_clock::now();
    const std::clock_t cpuStart = std::clock();
    v.ButtonStart()->click();
    // Looks for the end a few times a second; the cost of that is part of the figure.
    QTimer ended;
    QObject::connect(&ended, &QTimer::timeout, [&] {
      if (!window.Form().Sequence().Running()) QApplication::quit();
    });
    ended.start(200);
    QApplication::exec();
    const double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    std::printf(
        "window (%s): %.2f s of CPU over %.2f s: %.2f%% of a core\n  final status: %s%s%s\n",
        monitor ? "monitor" : "fast mode", cpu, wall, cpu / wall * 100, v.StatusBar1Text().c_str(),
        message.empty() ? "" : "; message: ", message.c_str());
    window.Destroy();
    result = message.empty() ? 0 : 1;
  }
  queue.Shutdown();
  return result;
}
