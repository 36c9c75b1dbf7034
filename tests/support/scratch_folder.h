// A fresh folder under the system's temporary directory for one test, removed with
// everything in it when the object goes. Tests run in parallel processes, so the name
// is random.
#pragma once

#include <filesystem>
#include <random>
#include <string>

class ScratchFolder {
 public:
  ScratchFolder() {
    std::random_device random;
    std::filesystem::path base = std::filesystem::temp_directory_path();
    for (;;) {
      mPath = base / ("qrn-test-" + std::to_string(random()) + std::to_string(random()));
      if (std::filesystem::create_directory(mPath)) break;
    }
    mPath = std::filesystem::canonical(mPath);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(mPath, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& Path() const { return mPath; }
  std::string Folder() const { return mPath.string(); }
  // The path of an item in the folder.
  std::string Item(const std::string& name) const { return (mPath / name).string(); }

 private:
  std::filesystem::path mPath;
};
