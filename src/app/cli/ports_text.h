#pragma once

// The lines of `ports`, apart from finding out what they say so they can be tested
// on any system.

#include <string>
#include <vector>

namespace tolvane::cli {

// "COM1  /dev/ttyS0 (mapped)               exists, openable"
std::string ComPortLine(int number, const std::string& device, bool mapped,
                        const std::string& state);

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
