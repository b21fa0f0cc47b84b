// tolvane.exe: writes a firmware into SH7047/SH7144 flash through the serial boot mode.

#include "app/win32/main_window.h"
#include "platform/message_queue_win32.h"
#include "sequence/write_sequence.h"

int main() {
  tolvane::platform::Win32MessageQueue queue;
  tolvane::SystemWriteClock clock;
  int result = 0;
  {
    tolvane::win32::MainWindow window(queue, clock);
    window.Create();
    window.View().Show();
    result = queue.Run();
    // The window has been closed and the loop has ended: the port goes now.
    window.Destroy();
  }
  queue.Shutdown();
  return result;
}
