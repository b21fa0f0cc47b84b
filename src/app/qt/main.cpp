// tolvane: writes a firmware into SH7047/SH7144 flash through the serial boot mode.

#include <QApplication>

#include "app/qt/main_window.h"
#include "app/qt/qt_message_queue.h"
#include "platform/std_descriptors.h"
#include "sequence/write_sequence.h"

int main(int argc, char* argv[]) {
  // Before anything is opened, so the port can never become stdout or stderr.
  if (!tolvane::platform::ReserveStandardDescriptors()) return 1;
  QApplication app(argc, argv);
  tolvane::qt::QtMessageQueue queue;
  tolvane::SystemWriteClock clock;
  int result = 0;
  {
    tolvane::qt::MainWindow window(queue, clock);
    window.Create();
    window.View().show();
    result = QApplication::exec();
    // The window has been closed and the loop has ended: the port goes now.
    window.Destroy();
  }
  queue.Shutdown();
  return result;
}
