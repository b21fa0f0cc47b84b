/*
 * Creates a folder with a name of its own under the system temporary folder by trying random names
 * until create_directory makes a new one. The destructor removes it with all it holds. Write and
 * WriteBytes put whole files into it and return their paths.
 */
#include "temp_dir.h"

#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

namespace tolvane::test {

TempDir::TempDir(const std::string& tag) {
  // Each thread has its own generator, seeded once from random_device and kept for later folders.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  const auto base = std::filesystem::temp_directory_path();
  // After 100 names that all exist, the constructor gives up and throws.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto candidate = base / ("tolvane-" + tag + "-" + std::to_string(generator()));
    // Only the process that creates the folder owns it.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no temporary folder");
}

TempDir::~TempDir() {
  // The error_code overload reports failure here instead of throwing, so a destructor never
  // throws.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, std::string_view content) const {
  const std::string file = Path(name);
  // Binary mode writes line ends as given, and an existing file of that name is truncated.
  std::ofstream out(file, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return file;
}

std::string TempDir::WriteBytes(const std::string& name, const std::vector<uint8_t>& bytes) const {
  // The bytes are reinterpreted as chars for Write, which writes them unchanged.
  return Write(name, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

}  // namespace tolvane::test
