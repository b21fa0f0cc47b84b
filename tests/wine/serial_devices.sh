#!/bin/sh
# serial_devices.sh: one line per serial device of this machine that Wine would
# map to a COM port (/dev/ttyS*, ttyUSB*, ttyACM*) and this user may read, with
# its line settings. The Windows stages compare it before and after: no test may
# open a device it did not make. Opened without becoming a controlling terminal
# and without waiting for carrier, and only read.
exec python3 - /dev/ttyS* /dev/ttyUSB* /dev/ttyACM* <<'PY'
import os, sys, termios
for path in sys.argv[1:]:
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    except OSError:
        continue
    try:
        print(path, termios.tcgetattr(fd))
    except termios.error:
        pass
    finally:
        os.close(fd)
PY
