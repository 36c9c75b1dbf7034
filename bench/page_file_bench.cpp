// Page files against their plain peers, both measured in the same iteration: going to
// each of 20,000 pages (in logical and in random order) and reading its first word,
// against FBL_File::Read of the same pages from a plain embedded file; and inserting and
// deleting logical pages at random positions, against std::vector<uint32_t> insert and
// erase at the same positions. Each benchmark reports our time as its own and the
// counters ours_ms, peer_ms and ratio (ours / peer; the goals are at most 1.2 for the
// page visits and at most 5 for inserts and deletes). The cache holds both files.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "bench/peer_report.h"
#include "platform/file_spec.h"
#include "storage/fbl_cache.h"
#include "storage/fbl_data_file.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/tagged_page_file.h"

namespace {

constexpr u32 kPages = 20000;
constexpr u32 kPageSize = kFBL_DefaultPageSize;
constexpr u32 kChanges = 2000;

// A container with a page file of kPages tagged pages and a plain file of as many pages
// holding the same tags, both open and cached.
class Files {
 public:
  Files() {
    MakeDataBaseCache(96 << 20);
    FBL_PathToFileSpec(mFolder.Item("bench.dat").c_str(), &mLocation);
    mFile = std::make_unique<FBL_DataFile>(&mLocation, nullptr);
    mFile->Create(FBL_FourCharCode("Qdat"), 32768, 4, 0);
    mFile->Open();
    mPages = std::make_unique<TaggedPageFile>(mFile.get(), FBL_MakeNameCode(1, 6, 1));
    mPages->Create();
    mPages->Open();
    for (u32 n = 1; n <= kPages; ++n) mPages->InsertPage(n, n);
    mPlain = std::make_unique<FBL_EmbededFile>(mFile.get(), FBL_MakeNameCode(2, 3, 0));
    mPlain->Create();
    mPlain->Open();
    std::vector<char> page(kPageSize, 0);
    for (u32 n = 1; n <= kPages; ++n) {
      std::memcpy(page.data(), &n, 4);
      mPlain->Write(page.data(), kPageSize);
    }
    mPages->Flush();
    mPlain->Flush();
  }
  ~Files() {
    mPlain->Close();
    mPlain.reset();
    mPages->Close();
    mPages.reset();
    mFile->Close();
  }
  TaggedPageFile& Pages() { return *mPages; }
  FBL_EmbededFile& Plain() { return *mPlain; }

 private:
  ScratchFolder mFolder;
  FBL_FileSpec mLocation;
  std::unique_ptr<FBL_DataFile> mFile;
  std::unique_ptr<TaggedPageFile> mPages;
  std::unique_ptr<FBL_EmbededFile> mPlain;
};

void Visit(benchmark::State& state, bool randomOrder) {
  Files files;
  std::vector<u32> order(kPages);
  std::iota(order.begin(), order.end(), 1u);
  if (randomOrder) std::shuffle(order.begin(), order.end(), std::mt19937(7));
  TaggedPage& page = files.Pages().Page();
  FBL_EmbededFile& plain = files.Plain();
  std::vector<char> buffer(kPageSize);
  double ours = 0, theirs = 0;
  u32 iterations = 0;
  for (auto _ : state) {
    u64 mine = 0, peer = 0;
    BenchClock::time_point start = BenchClock::now();
    for (u32 n : order) {
      page.GoToPage(n);
      mine += page.LoadU32(0);
    }
    const double took = MillisecondsSince(start);
    ours += took;
    start = BenchClock::now();
    for (u32 n : order) {
      plain.SetPosition(u64(n - 1) * kPageSize);
      plain.Read(buffer.data(), kPageSize);
      u32 tag;
      std::memcpy(&tag, buffer.data(), 4);
      peer += tag;
    }
    theirs += MillisecondsSince(start);
    if (mine != peer) state.SkipWithError("the two files differ");
    benchmark::DoNotOptimize(mine);
    state.SetIterationTime(took / 1000.0);
    ++iterations;
  }
  ReportAgainstPeer(state, "peer", ours, theirs, iterations, kPages);
}

void BM_GoToPageInLogicalOrder(benchmark::State& state) { Visit(state, false); }
void BM_GoToPageInRandomOrder(benchmark::State& state) { Visit(state, true); }

// kChanges inserts, each followed by a delete, at random positions of kPages pages.
void BM_InsertAndDelete(benchmark::State& state) {
  gFBL_EraseInformation = static_cast<u32>(state.range(0));
  Files files;
  TaggedPageFile& pages = files.Pages();
  std::vector<u32> peer(kPages);
  std::iota(peer.begin(), peer.end(), 1u);
  std::mt19937 random(11);
  double ours = 0, theirs = 0;
  u32 iterations = 0;
  for (auto _ : state) {
    std::vector<u32> where(2 * kChanges);
    for (u32 i = 0; i < kChanges; ++i) {
      where[2 * i] = 1 + random() % (kPages + 1);
      where[2 * i + 1] = 1 + random() % (kPages + 1);
    }
    BenchClock::time_point start = BenchClock::now();
    for (u32 i = 0; i < kChanges; ++i) {
      pages.InsertPage(where[2 * i], i);
      pages.DeletePage(where[2 * i + 1]);
    }
    const double took = MillisecondsSince(start);
    ours += took;
    start = BenchClock::now();
    for (u32 i = 0; i < kChanges; ++i) {
      peer.insert(peer.begin() + (where[2 * i] - 1), i);
      peer.erase(peer.begin() + (where[2 * i + 1] - 1));
    }
    theirs += MillisecondsSince(start);
    benchmark::DoNotOptimize(peer.data());
    if (pages.GetLogicalPageCount() != peer.size()) state.SkipWithError("the page counts differ");
    state.SetIterationTime(took / 1000.0);
    ++iterations;
  }
  ReportAgainstPeer(state, "peer", ours, theirs, iterations, 2 * kChanges);
  gFBL_EraseInformation = 1;
}

BENCHMARK(BM_GoToPageInLogicalOrder)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_GoToPageInRandomOrder)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
// With and without erasing given-up pages (erasing writes each one's block to disk).
BENCHMARK(BM_InsertAndDelete)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
