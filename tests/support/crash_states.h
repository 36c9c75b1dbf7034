// Crash states of a container: while a recorder lives, the file service's fault hook
// copies the container's bytes before every write and size change, so each recorded
// state is the file as a process stopped at that point would leave it. CheckCrashStates
// opens every state (a scratch copy) as a container, opens and reads every file it
// names and checks what files committed before the stop read back.
//
// A scenario calls Commit with the contents of the files it has flushed. In a state taken
// between two commits, a file equal at both reads exactly so, a file present at both is
// present (its bytes may be any mix of the writes between), and every file named is
// opened and read whole without an error. Recording starts with the first Commit; Stop
// takes the last state and ends the recording. One recorder at a time (it holds the one
// fault hook).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/types.h"

class FBL_DataFile;

class CrashRecorder {
 public:
  explicit CrashRecorder(std::string path);
  ~CrashRecorder();
  CrashRecorder(const CrashRecorder&) = delete;
  CrashRecorder& operator=(const CrashRecorder&) = delete;

  // Name code -> content of the files flushed so far.
  void Commit(const std::map<u64, std::string>& files);
  void Stop();

  struct State {
    std::vector<u8> bytes;
    // The commit before the state was taken.
    size_t commit;
  };
  const std::vector<State>& States() const { return mStates; }
  const std::vector<std::map<u64, std::string>>& Commits() const { return mCommits; }
  // Called by the hook before a write or size change; takes every stride-th of them (the
  // state before each commit and at Stop always).
  void TakeSampled();
  void Take();
  void SetStride(size_t stride) { mStride = stride ? stride : 1; }

 private:
  std::string mPath;
  bool mRecording = false;
  bool mHooked = false;
  std::vector<State> mStates;
  std::vector<std::map<u64, std::string>> mCommits;
  size_t mStride = 1;
  size_t mSeen = 0;
};

struct CrashCheckOptions {
  // Runs on each opened state before its files are read (e.g. a second compaction).
  std::function<void(FBL_DataFile&)> afterOpen;
  // Check every n-th state only (the first and last always).
  size_t stride = 1;
};

// One line per problem, naming the state; empty when every state is sound. scratch is
// a path the states are copied to.
std::vector<std::string> CheckCrashStates(const CrashRecorder& recorder, const std::string& scratch,
                                          const CrashCheckOptions& options = {});
// The same for states taken otherwise (each names its commit).
std::vector<std::string> CheckCrashStates(const std::vector<CrashRecorder::State>& states,
                                          const std::vector<std::map<u64, std::string>>& commits,
                                          const std::string& scratch, const CrashCheckOptions& options = {});

// The first 20 problems, one per line, and how many more there are.
std::string ProblemLines(const std::vector<std::string>& problems);

// Crash states of a folder: while a recorder lives, the bytes of every file in the folder
// before every write, size change and rename, so that each state is the folder as a
// process stopped at that point would leave it (files made by several containers, and
// files renamed into place). Stop takes the last state. One recorder of either kind at a
// time.
class FolderCrashRecorder {
 public:
  using State = std::map<std::string, std::vector<u8>>;

  explicit FolderCrashRecorder(std::string folder);
  ~FolderCrashRecorder();
  FolderCrashRecorder(const FolderCrashRecorder&) = delete;
  FolderCrashRecorder& operator=(const FolderCrashRecorder&) = delete;

  void Stop();
  const std::vector<State>& States() const { return mStates; }
  // Called by the hook.
  void Take();
  // Makes folder hold exactly the files of a state.
  static void Restore(const State& state, const std::string& folder);

 private:
  std::string mFolder;
  bool mHooked = false;
  std::vector<State> mStates;
};
