#pragma once

// The lines of `ports`, apart from finding out what they say so they can be tested
// on any system.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::cli {

// "COM1  /dev/ttyS0 (mapped)               exists, openable"
std::string ComPortLine(int number, const std::string& device, bool mapped,
                        const std::string& state);

// The modem-status inputs of a port that opened (platform::kModem* bits), so a
// fixture can be checked by hand: "CTS on, DSR off, DCD off, RI off". Nothing
// known: the device has no such lines.
std::string ModemInputsText(std::optional<uint32_t> lines);

struct SystemPortRow {
  std::string name;    // as the system lists it: "COM12"
  std::string driver;  // the driver's device: "\Device\Serial2"
  std::string port;    // what --port takes for it
  std::string state;   // as for COM1 to COM8
};

// The ports the system lists, COM2 before COM10, under a heading that says where
// they come from. The names are the drivers' own text, so they reach the terminal
// with their control characters written out.
std::string SystemPortsText(std::vector<SystemPortRow> rows);

}  // namespace tolvane::cli
