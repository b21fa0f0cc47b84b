// tolvane: writes a firmware into SH7047/SH7144 flash through the serial boot mode.

#include <QApplication>

#include "app/qt/main_window.h"
#include "app/qt/qt_message_queue.h"
#include "sequence/write_sequence.h"

int main(int argc, char* argv[]) {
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
