/*
 * Entry point: all the work is done by ProcessMain, whose status is returned.
 */
#include "app/cli/cli.h"

int main(int argc, char** argv) {
  return tolvane::cli::ProcessMain(argc, argv);
}
