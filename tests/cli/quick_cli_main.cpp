// tolvane-cli as a test runs it when a whole process must pass the engine's limits
// quickly: the program itself, its clock running twenty times as fast.

#include <memory>

#include "app/cli/cli.h"
#include "test_clock.h"

int main(int argc, char** argv) {
  return tolvane::cli::ProcessMain(argc, argv, [] {
    auto clock = std::make_unique<tolvane::testing::TestClock>();
    clock->Run(20);
    return clock;
  });
}
