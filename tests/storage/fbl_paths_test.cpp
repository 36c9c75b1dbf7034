/*
 * Checks the path calls against a real scratch folder: splitting a path into folder and name,
 * looking an item up by the two, joining them again and naming a neighbour of a file. The fixture
 * lays down the same small tree before each test, and most expected paths are built from it. Many
 * failing calls are checked twice, for the result code and for what they leave in their output,
 * since callers may go on to read that output.
 */
#include "storage/fbl_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/fbl_errors.h"
#include "platform/result_codes.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

// A length-prefixed name.
struct PName {
  // The text may have at most 255 bytes: the count takes one byte of the array and the characters
  // the rest. No terminator is written, so only the count tells where the name ends.
  explicit PName(const std::string& text) {
    bytes[0] = static_cast<unsigned char>(text.size());
    text.copy(reinterpret_cast<char*>(bytes + 1), text.size());
  }
  unsigned char bytes[256];
};

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(mDir.Item("sub"));
    // The temporary stream is closed at the end of this statement, so the single byte is in the
    // file before a test asks for its length.
    std::ofstream(mDir.Item("sub/file")) << "x";
  }
  ScratchFolder mDir;
};

TEST_F(PathsTest, Path2SpecNeedsTheFolderOnly) {
  FBL_FileSpec spec;
  ASSERT_EQ(FBL_Path2Spec(mDir.Item("sub/file").c_str(), &spec), kFBL_NoErr);
  EXPECT_EQ(spec.folder, mDir.Item("sub"));
  EXPECT_EQ(spec.GetNameText(), "file");
  // The last component need not exist; its folder must.
  ASSERT_EQ(FBL_Path2Spec(mDir.Item("sub/not-yet").c_str(), &spec), kFBL_NoErr);
  EXPECT_EQ(spec.GetNameText(), "not-yet");
  ASSERT_EQ(FBL_Path2Spec(mDir.Item("sub/" + std::string(255, 'n')).c_str(), &spec), kFBL_NoErr);
  EXPECT_EQ(spec.name[0], 255);

  // A path without a folder is refused, and so is one whose parent exists but is a file.
  struct Case {
    std::string path;
    OSErr result;
  } cases[] = {
      {"file-without-folder", kFBL_FolderNotFound},
      {mDir.Item("missing/file"), kFBL_FolderNotFound},
      {mDir.Item("sub/file/inside"), kFBL_FolderNotFound},
      {mDir.Item("sub/" + std::string(256, 'n')), kFBL_BadName},  // never cut to another name
  };
  for (const Case& c : cases) {
    // A new spec for each case, so that an empty folder afterwards shows the failed call filled
    // none in.
    FBL_FileSpec untouched;
    EXPECT_EQ(FBL_Path2Spec(c.path.c_str(), &untouched), c.result) << c.path;
    EXPECT_TRUE(untouched.folder.empty());
  }
}

TEST_F(PathsTest, CatalogLookups) {
  const std::string folder = mDir.Folder();
  FBL_String directory;
  bool isDirectory = false;
  ASSERT_EQ(FBL_GetDirectoryID(folder.c_str(), PName("sub").bytes, &directory, &isDirectory), kFBL_NoErr);
  EXPECT_TRUE(isDirectory);
  EXPECT_STREQ(directory.c_str(), mDir.Item("sub").c_str());
  // For a file the directory returned is the one that holds it, whereas for a folder, as above, it
  // is that folder's own path.
  ASSERT_EQ(FBL_GetDirectoryID(mDir.Item("sub").c_str(), PName("file").bytes, &directory, &isDirectory), kFBL_NoErr);
  EXPECT_FALSE(isDirectory);
  EXPECT_STREQ(directory.c_str(), mDir.Item("sub").c_str());
  // No name: the folder itself, also through a relative spelling.
  ASSERT_EQ(FBL_GetDirectoryID((mDir.Item("sub") + "/..").c_str(), nullptr, &directory, &isDirectory), kFBL_NoErr);
  EXPECT_TRUE(isDirectory);
  EXPECT_STREQ(directory.c_str(), folder.c_str());

  // The four lookups below must agree on the result of each case.
  struct Case {
    std::string folder;
    std::string name;
    OSErr result;
  } cases[] = {
      {folder, "missing", kFBL_FileNotFound},
      {mDir.Item("missing"), "file", kFBL_FolderNotFound},
      {"", "file", kFBL_FolderNotFound},
      {folder, "sub/file", kFBL_BadName},  // a name is one component
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FBL_GetDirectoryID(c.folder.c_str(), PName(c.name).bytes, &directory, &isDirectory), c.result);
    FBL_DiskInfo info;
    EXPECT_EQ(FBL_GetCatInfoNoName(c.folder.c_str(), PName(c.name).bytes, &info), c.result);
    EXPECT_EQ(FBL_CheckObjectLock(c.folder.c_str(), PName(c.name).bytes), c.result);
    // Starts non-empty, so the check below proves that a failed call clears the buffer.
    char buffer[64] = "stale";
    EXPECT_EQ(FBL_FSMakePath(c.folder.c_str(), PName(c.name).bytes, buffer, sizeof buffer), c.result);
    EXPECT_STREQ(buffer, "");
  }

  FBL_DiskInfo info;
  ASSERT_EQ(FBL_GetCatInfoNoName(mDir.Item("sub").c_str(), PName("file").bytes, &info), kFBL_NoErr);
  EXPECT_EQ(info.dataLength, 1u);
  EXPECT_EQ(FBL_CheckObjectLock(mDir.Item("sub").c_str(), PName("file").bytes), kFBL_NoErr);
  FBL_FileSpec spec;
  ASSERT_EQ(FBL_Path2Spec(mDir.Item("sub/file").c_str(), &spec), kFBL_NoErr);
  EXPECT_EQ(FBL_FSpCheckObjectLock(&spec), kFBL_NoErr);

  char buffer[4096];
  ASSERT_EQ(FBL_FSMakePath(mDir.Item("sub").c_str(), PName("file").bytes, buffer, sizeof buffer), kFBL_NoErr);
  EXPECT_STREQ(buffer, mDir.Item("sub/file").c_str());
  // The length without the terminator: a path of 20 characters is refused with a buffer of 20
  // bytes and fits in one of 21.
  const u32 exact = static_cast<u32>(mDir.Item("sub/file").size());
  EXPECT_EQ(FBL_FSMakePath(mDir.Item("sub").c_str(), PName("file").bytes, buffer, exact), kFBL_BadName);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(FBL_FSMakePath(mDir.Item("sub").c_str(), PName("file").bytes, buffer, exact + 1), kFBL_NoErr);
}

TEST_F(PathsTest, FullPathOfFilesFoldersAndMissingItems) {
  FBL_FileSpec spec;
  FBL_String path;
  ASSERT_EQ(FBL_Path2Spec(mDir.Item("sub/file").c_str(), &spec), kFBL_NoErr);
  EXPECT_EQ(FBL_FSpGetFullPath(&spec, &path), kFBL_NoErr);
  EXPECT_STREQ(path.c_str(), mDir.Item("sub/file").c_str());

  // A trailing slash gives a full path that keeps the slash.
  ASSERT_EQ(FBL_Path2Spec((mDir.Item("sub") + "/").c_str(), &spec), kFBL_NoErr);
  EXPECT_EQ(FBL_FSpGetFullPath(&spec, &path), kFBL_NoErr);
  EXPECT_STREQ(path.c_str(), (mDir.Item("sub") + "/").c_str());

  // A missing item in an existing folder reports an error but still yields its path; once the
  // folder is missing too, the path left from this call is emptied.
  ASSERT_EQ(FBL_Path2Spec(mDir.Item("sub/missing").c_str(), &spec), kFBL_NoErr);
  EXPECT_EQ(FBL_FSpGetFullPath(&spec, &path), kFBL_FileNotFound);
  EXPECT_STREQ(path.c_str(), mDir.Item("sub/missing").c_str());

  spec.folder = mDir.Item("gone");
  EXPECT_EQ(FBL_FSpGetFullPath(&spec, &path), kFBL_FolderNotFound);
  EXPECT_TRUE(path.IsEmpty());
}

TEST_F(PathsTest, NamesInTheSameFolder) {
  EXPECT_STREQ(ExtractNameFromFullPath("/a/b/c.db"), "c.db");
  EXPECT_STREQ(ExtractNameFromFullPath("c.db"), "c.db");
  // Nothing follows the last slash, so the name is empty rather than the folder's.
  EXPECT_STREQ(ExtractNameFromFullPath("/a/"), "");

  FBL_FileSpec source;
  ASSERT_EQ(FBL_Path2Spec(mDir.Item("sub/file").c_str(), &source), kFBL_NoErr);
  FBL_FileSpec target;
  MakePathInTheSameFolder(&source, &target, "Diagnose report.txt");
  EXPECT_EQ(target.GetPath(), mDir.Item("sub/Diagnose report.txt"));
  MakePathInTheSameFolder(&source, &target, std::string(255, 'n').c_str());
  EXPECT_EQ(target.name[0], 255);

  // Holds the valid 255-byte name; both refused names, one a byte too long and one with a
  // separator, must leave the target at it.
  FBL_FileSpec before = target;
  for (const std::string& bad : {std::string(256, 'n'), std::string("x/y")}) {
    try {
      MakePathInTheSameFolder(&source, &target, bad.c_str());
      // Reached only when no exception was thrown, which would otherwise pass unnoticed.
      ADD_FAILURE() << bad;
    } catch (const xFBL_Exception& e) {
      EXPECT_EQ(e.GetErrorCode(), kFBL_BadName);
    }
    EXPECT_EQ(target.GetPath(), before.GetPath());
  }
}

}  // namespace
