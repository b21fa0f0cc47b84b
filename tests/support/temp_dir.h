#pragma once

// A fresh folder under the system's temporary folder, removed with all it holds when
// the object goes. Tests run in parallel processes: every folder gets a name of its own.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::test {

class TempDir {
 public:
  // `tag` goes into the folder's name, to tell leftovers apart.
  explicit TempDir(const std::string& tag = "test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // The path of `name` in the folder.
  std::string Path(const std::string& name) const { return (path_ / name).string(); }
  // Writes `content` to `name` in the folder and returns its path.
  std::string Write(const std::string& name, std::string_view content) const;
  std::string WriteBytes(const std::string& name, const std::vector<uint8_t>& bytes) const;

 private:
  std::filesystem::path path_;
};

}  // namespace tolvane::test
