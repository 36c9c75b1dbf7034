// A short tour of the storage layer as it stands: a data-file container is made in a
// scratch folder, a few embedded files are written into it through the block caches,
// the container is closed, opened again and its files are listed and read back.
// Prints what it finds; exits with 1 when anything reads back wrong.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "foundation/fbl_errors.h"
#include "platform/file_service.h"
#include "platform/file_spec.h"
#include "platform/temporary_folder.h"
#include "storage/fbl_cache.h"
#include "storage/fbl_data_file.h"

namespace {

std::string Text(u32 id, size_t size) {
  std::string text;
  while (text.size() < size) text += "record " + std::to_string(id) + " line " + std::to_string(text.size()) + "\n";
  text.resize(size);
  return text;
}

int Run(const std::string& path) {
  FBL_FileSpec spec;
  if (FBL_PathToFileSpec(path.c_str(), &spec) != 0) {
    std::fprintf(stderr, "cannot name %s\n", path.c_str());
    return 1;
  }
  const u32 sizes[] = {100, 5000, 70000, 1024};

  {
    FBL_DataFile container(&spec, nullptr);
    container.Create(FBL_FourCharCode("Qdat"), 4096, 4, 0);
    container.Open();
    for (u32 id = 1; id <= 4; ++id) {
      FBL_EmbededFile file(&container, FBL_MakeNameCode(id, 3, 0));
      file.Create();
      file.Open();
      const std::string text = Text(id, sizes[id - 1]);
      file.Write(text.data(), static_cast<u32>(text.size()));
      file.Close();
    }
    container.Close();
  }

  FBL_DataFile container(&spec, nullptr);
  container.Open();
  std::printf("container %s: cluster size %u, %u embedded files (the files table included)\n", path.c_str(),
              container.GetClusterSize(), container.GetHeader().mFileCount);
  int failures = 0;
  for (u32 id = 1; id <= 4; ++id) {
    FBL_EmbededFile file(&container, FBL_MakeNameCode(id, 3, 0));
    file.Open();
    std::string back(static_cast<size_t>(file.GetLength()), '\0');
    if (!back.empty()) file.Read(&back[0], static_cast<u32>(back.size()));
    file.Close();
    const bool same = back == Text(id, sizes[id - 1]);
    if (!same) ++failures;
    std::printf("  file %u: %zu bytes, %s\n", id, back.size(), same ? "reads back whole" : "DIFFERS");
  }
  container.Close();
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main() {
  // The container goes into the process's private temporary folder and is deleted at
  // the end; the folder goes with the process.
  std::string folder;
  if (FBL_FindTemporaryFolder(&folder) != 0) {
    std::fprintf(stderr, "no temporary folder\n");
    return 1;
  }
  const std::string path = folder + "/tour.dat";
  int result = 1;
  MakeDataBaseCache(1 << 20);
  try {
    result = Run(path);
  } catch (const xFBL_Exception& e) {
    std::fprintf(stderr, "failed with error %d\n", static_cast<int>(e.GetErrorCode()));
  }
  DestroyDataBaseCache();
  FBL_FileSpec spec;
  if (FBL_PathToFileSpec(path.c_str(), &spec) == 0) FBL_DiskDelete(spec);
  return result;
}
