// Takes pictures of the window for the docs against the simulated chip: fast
// mode with both files chosen, a write under way with the monitor, and the
// monitor after a short write with a line error shown.
//
//   xvfb-run -a -s "-screen 0 1024x768x24"
//       sh -c 'openbox & sleep 1; window_shots OUTDIR --frame'
//
// Without --frame each picture is the window's client area; with it the
// screen is taken with ImageMagick's `import` and cut to the window's frame,
// so a window manager's caption and borders show.

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <fstream>

#include "app_test_util.h"
#include "sim/sim_chip.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// A firmware large enough for a write to be caught under way.
Firmware BigFirmware() {
  Firmware fw;
  fw.image.assign(0x40000, 0xFF);
  for (uint32_t address = 0; address < 0x18000; address += 32) {
    const auto data = Pattern(32, static_cast<uint8_t>(address >> 5));
    fw.text += SRecord(2, address, data) + "\r\n";
    std::copy(data.begin(), data.end(), fw.image.begin() + address);
  }
  return fw;
}

bool Shoot(QWidget& window, const QString& dir, const QString& name, bool frame) {
  WaitFor([] { return false; }, 300);  // let it paint
  const QString file = dir + "/" + name + ".png";
  bool ok = false;
  if (frame) {
    const QString screen = dir + "/screen-" + name + ".png";
    ok = QProcess::execute("import", {"-window", "root", screen}) == 0 &&
         QImage(screen).copy(window.frameGeometry()).save(file);
    QFile::remove(screen);
  } else {
    ok = window.grab().save(file);
  }
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(file));
  return ok;
}

// Grabs the modal dialog that `open` brings up, then closes it.
void ShootModal(const QString& dir, const QString& name, const std::function<void()>& open) {
  QTimer::singleShot(800, [dir, name] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      modal->grab().save(dir + "/" + name + ".png");
      std::printf("wrote %s/%s.png\n", qPrintable(dir), qPrintable(name));
      if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
    }
  });
  open();
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: window_shots OUTDIR [--frame]\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  const bool frame = argc > 2 && QString::fromLatin1(argv[2]) == "--frame";
  QDir().mkpath(out);

  sim::SimOptions options;
  options.eraseMs = 300;
  sim::SimChip chip(options);
  chip.Start();

  const QString files = "/tmp/tolvane-demo";
  QDir().mkpath(files);
  const auto write = [&](const char* name, const std::string& text) {
    const std::string path = (files + "/" + name).toStdString();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  };
  const Firmware big = BigFirmware();
  const Firmware small = SampleFirmware();
  const std::string boot = write("boot_sh7144.mot", SampleBoot());
  const std::string bigMot = write("firmware.mot", big.text);
  const std::string smallMot = write("firmware_small.mot", small.text);

  SystemWriteClock clock;
  TestWindow w(chip.DevicePath(), clock);
  qt::QtForm1View& v = w.View();
  w.choices = {boot, bigMot};
  v.ButtonBoot()->click();
  v.ButtonMot()->click();
  bool ok = Shoot(v, out, "window-fast", frame);

  // The real file dialog and boxes, for a look.
  v.SetDialogHook(nullptr);
  v.SetMessageHook(nullptr);
  ShootModal(out, "check-dialog", [&] { v.OpenDialogMotExecute(); });
  ShootModal(out, "check-box", [&] { v.ShowMessage("Not Found Boot File"); });
  ShootModal(out, "check-error", [&] { v.ShowException("Can not open the COM port"); });
  v.SetQuestionHook(nullptr);
  ShootModal(out, "check-question", [&] { v.AskYesNo("A write is under way. Stop it and quit?"); });

  // A write with the monitor on, caught under way.
  v.CheckBoxSpeedUp()->click();
  v.ButtonStart()->click();
  const auto writing = [&] {
    return v.ProgressBar1()->value() * 5 > v.ProgressBar1()->maximum() &&
           v.StatusBar1Text().rfind("Write adrs", 0) == 0;
  };
  WaitFor(writing, 60000);
  ok = Shoot(v, out, "window-run", frame) && ok;
  const auto complete = [&] { return v.StatusBar1Text().rfind("Writing complete", 0) == 0; };
  WaitFor(complete, 60000);
  ok = chip.Flash() == big.image && ok;

  // A short write, whose whole exchange fits the monitor, then a line error.
  v.SetDialogHook([&](qt::QtForm1View::Dialog) { return std::optional<std::string>(smallMot); });
  v.ButtonMot()->click();
  v.ButtonStart()->click();
  WaitFor([&] { return !complete(); }, 5000);
  WaitFor(complete, 60000);
  ok = chip.Flash() == small.image && ok;
  w.Form().CommX1Error(w.Form().CommX1(), 0x0A);
  ok = Shoot(v, out, "window-monitor", frame) && ok;

  for (const auto& m : w.messages) std::printf("message: %s\n", m.c_str());
  std::printf("%s\n", ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}
