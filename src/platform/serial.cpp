/*
 * Opens the name through OpenRegistered first and, when that declines, as a device; a successful
 * open reports an empty failure.
 */
#include "platform/serial.h"

#include "platform/loopback_serial.h"

namespace tolvane::platform {

std::shared_ptr<SerialPort> SerialPort::Open(const std::string& name, OpenFailure* failure) {
  OpenFailure why;
  std::shared_ptr<SerialPort> port;
  if (!OpenRegistered(name, port, why)) port = OpenDevice(name, &why);
  if (failure != nullptr) *failure = port ? OpenFailure{} : why;
  return port;
}

}  // namespace tolvane::platform
