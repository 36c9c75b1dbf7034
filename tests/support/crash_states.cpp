/*
 * Collects copies of a container file or a folder while a scenario runs, then judges the container
 * copies. A recorder installs a fault hook whose callback copies the bytes ahead of an announced
 * operation, and Commit ties later container copies to the contents flushed so far, by index.
 * CheckCrashStates writes a copy to the scratch path, lets StateReader read it through the engine,
 * compares the result with the commits around it and ends with the on-disk check. Folder states
 * are only recorded and restored here.
 */
#include "tests/support/crash_states.h"

#include <filesystem>
#include <set>

#include "foundation/fbl_errors.h"
#include "platform/file_service.h"
#include "tests/support/container_check.h"
#include "tests/support/container_fixture.h"

namespace {

int RecordingHook(FBL_DiskOperation operation, void* context) {
  if (operation == FBL_DiskOperation::kWrite || operation == FBL_DiskOperation::kSetSize)
    static_cast<CrashRecorder*>(context)->TakeSampled();
  return 0;
}

int FolderRecordingHook(FBL_DiskOperation operation, void* context) {
  if (operation == FBL_DiskOperation::kWrite || operation == FBL_DiskOperation::kSetSize ||
      operation == FBL_DiskOperation::kRename)
    static_cast<FolderCrashRecorder*>(context)->Take();
  return 0;
}

std::string Describe(const std::optional<std::string>& content) {
  return content ? std::to_string(content->size()) + " bytes" : "absent";
}

// Absent and empty stay apart: an unknown code gives nullopt, a file of no bytes an empty string,
// and the comparisons treat the two as different.
std::optional<std::string> Expected(const std::map<u64, std::string>& files, u64 code) {
  const auto it = files.find(code);
  if (it == files.end()) return std::nullopt;
  return it->second;
}

// How problems of a state begin.
std::string StateName(size_t index) { return "state " + std::to_string(index) + ": "; }

// What a state holds: every file it names, read whole (absent when it cannot be opened).
class StateReader {
 public:
  StateReader(const std::string& path, size_t index) : mPath(path), mName(StateName(index)) {}

  // Returns false when the state could not be gone through to the end. A single record that does
  // not open is reported and left out of files, but the run goes on and still returns true.
  bool Run(const CrashCheckOptions& options, std::map<u64, std::string>* files, std::vector<std::string>* problems) {
    FBL_FileSpec spec;
    if (FBL_PathToFileSpec(mPath.c_str(), &spec) != 0) {
      problems->push_back(mName + "no file spec");
      return false;
    }
    FBL_DataFile container(&spec, nullptr);
    try {
      container.Open();
      if (options.afterOpen) options.afterOpen(container);
      FBL_FilesTableEmb& table = container.GetFilesTable();
      // Record 0 is the files table itself, so the embedded files start at 1.
      for (u32 i = 1; i < table.GetRecordCount(); ++i) {
        const FBL_FileRecord record = table.GetFileRecord(static_cast<i32>(i));
        if (!record.InUse()) continue;
        FBL_EmbededFile file(&container, record.mNameCode);
        file.Open();
        if (!file.IsOpen()) {
          problems->push_back(mName + "record " + std::to_string(i) + " cannot be opened");
          continue;
        }
        (*files)[record.mNameCode] = ReadAll(file);
        file.Close();
      }
      container.Close();
    } catch (const xFBL_Exception& e) {
      problems->push_back(mName + "fails with " + std::to_string(e.GetErrorCode()));
      return false;
    }
    return true;
  }

 private:
  std::string mPath;
  std::string mName;
};

}  // namespace

CrashRecorder::CrashRecorder(std::string path) : mPath(std::move(path)) {
  FBL_DiskSetFaultHook(&RecordingHook, this);
  mHooked = true;
}

CrashRecorder::~CrashRecorder() {
  if (mHooked) FBL_DiskSetFaultHook(nullptr, nullptr);
}

void CrashRecorder::Take() {
  // Before the first Commit there is no commit to point at, and size() - 1 below would wrap around
  // to the largest size_t.
  if (!mRecording) return;
  std::vector<u8> bytes = ReadWholeFile(mPath);
  // A copy equal to the last one is dropped; the one already kept retains its own commit index.
  if (!mStates.empty() && mStates.back().bytes == bytes) return;
  mStates.push_back(State{std::move(bytes), mCommits.size() - 1});
}

void CrashRecorder::TakeSampled() {
  // Operations are counted only while recording; with a stride of 3 the 3rd, 6th and 9th are
  // taken.
  if (mRecording && ++mSeen % mStride == 0) Take();
}

void CrashRecorder::Commit(const std::map<u64, std::string>& files) {
  // The state right before the commit still belongs to the earlier one.
  Take();
  mCommits.push_back(files);
  mRecording = true;
}

void CrashRecorder::Stop() {
  if (mRecording) Take();
  mRecording = false;
  if (mHooked) FBL_DiskSetFaultHook(nullptr, nullptr);
  // Keeps the destructor from removing a hook that another recorder has installed since.
  mHooked = false;
}

std::vector<std::string> CheckCrashStates(const CrashRecorder& recorder, const std::string& scratch,
                                          const CrashCheckOptions& options) {
  return CheckCrashStates(recorder.States(), recorder.Commits(), scratch, options);
}

std::vector<std::string> CheckCrashStates(const std::vector<CrashRecorder::State>& states,
                                          const std::vector<std::map<u64, std::string>>& commits,
                                          const std::string& scratch, const CrashCheckOptions& options) {
  std::vector<std::string> problems;
  if (states.empty()) problems.push_back("no state was recorded");
  for (size_t s = 0; s < states.size(); ++s) {
    // With a stride of 4 and 10 states, states 0, 4, 8 and 9 are checked.
    if (options.stride > 1 && s % options.stride != 0 && s + 1 != states.size()) continue;
    const CrashRecorder::State& state = states[s];
    WriteWholeFile(scratch, state.bytes);
    std::map<u64, std::string> files;
    if (!StateReader(scratch, s).Run(options, &files, &problems)) continue;

    const std::string name = StateName(s);
    const std::map<u64, std::string>& before = commits[state.commit];
    // A state after the last commit has no successor; will then equals was below, so its files
    // must read exactly as committed.
    const std::map<u64, std::string>* after = state.commit + 1 < commits.size() ? &commits[state.commit + 1] : nullptr;
    // Takes the codes of both commits, so that a file added or removed between them is looked at
    // too. A file named by neither is opened and read, but not compared.
    std::set<u64> codes;
    for (const auto& item : before) codes.insert(item.first);
    if (after)
      for (const auto& item : *after) codes.insert(item.first);
    for (u64 code : codes) {
      const std::optional<std::string> actual = Expected(files, code);
      const std::optional<std::string> was = Expected(before, code);
      const std::optional<std::string> will = after ? Expected(*after, code) : was;
      // A file the scenario changes between two commits may show any of its writes; one
      // it leaves alone reads exactly as committed, and one that exists at both commits
      // exists throughout.
      const bool sound = was == will ? actual == was : (actual || !was || !will);
      if (!sound)
        problems.push_back(name + "file " + std::to_string(code) + " reads " + Describe(actual) + ", committed " +
                           Describe(was) + (after ? " then " + Describe(will) : ""));
    }
    // The engine has opened and closed the copy by now, so this also covers what opening it and
    // afterOpen wrote.
    for (const std::string& p : CheckContainerFile(scratch, ContainerCheck::kAfterStop)) problems.push_back(name + p);
  }
  return problems;
}

std::string ProblemLines(const std::vector<std::string>& problems) {
  std::string text;
  for (size_t i = 0; i < problems.size() && i < 20; ++i) text += problems[i] + "\n";
  if (problems.size() > 20) text += "... " + std::to_string(problems.size() - 20) + " more\n";
  return text;
}

FolderCrashRecorder::FolderCrashRecorder(std::string folder) : mFolder(std::move(folder)) {
  FBL_DiskSetFaultHook(&FolderRecordingHook, this);
  mHooked = true;
}

FolderCrashRecorder::~FolderCrashRecorder() {
  if (mHooked) FBL_DiskSetFaultHook(nullptr, nullptr);
}

// Needs no Commit: states are taken from construction until Stop. Subfolders are not entered, and
// the map is ordered by name, so the order of the directory listing does not affect the
// comparison.
void FolderCrashRecorder::Take() {
  State state;
  for (const auto& entry : std::filesystem::directory_iterator(mFolder))
    if (entry.is_regular_file()) state[entry.path().filename().string()] = ReadWholeFile(entry.path().string());
  if (!mStates.empty() && mStates.back() == state) return;
  mStates.push_back(std::move(state));
}

void FolderCrashRecorder::Stop() {
  if (!mHooked) return;
  Take();
  FBL_DiskSetFaultHook(nullptr, nullptr);
  mHooked = false;
}

void FolderCrashRecorder::Restore(const State& state, const std::string& folder) {
  // Emptied first, subfolders included, so that no file missing from the state stays behind; the
  // folder itself must exist.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) std::filesystem::remove_all(entry.path());
  for (const auto& [name, bytes] : state)
    WriteWholeFile((std::filesystem::path(folder) / name).string(), bytes);
}
