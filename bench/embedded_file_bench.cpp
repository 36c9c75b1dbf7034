// Embedded files in a data-file container on disk: writing and reading one large file,
// and making, writing and reading many small ones (each found by its name code).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/file_spec.h"
#include "storage/fbl_cache.h"
#include "storage/fbl_data_file.h"
// The tests' scratch folder; benchmarks do not link the test support library.
#include "tests/support/scratch_folder.h"

namespace {

constexpr u32 kLargeSize = 16 << 20;
constexpr u32 kChunk = 64 << 10;
constexpr u32 kSmallFiles = 500;
constexpr u32 kSmallSize = 300;

// A fresh container with 32 KB clusters (or the size asked for).
class Container {
 public:
  explicit Container(u32 clusterSize = 32768) {
    MakeDataBaseCache(8 << 20);
    FBL_PathToFileSpec(mFolder.Item("bench.dat").c_str(), &mLocation);
    mFile = std::make_unique<FBL_DataFile>(&mLocation, nullptr);
    mFile->Create(FBL_FourCharCode("Qdat"), clusterSize, 4, 0);
    mFile->Open();
  }
  ~Container() { mFile->Close(); }
  FBL_DataFile* Get() { return mFile.get(); }

 private:
  ScratchFolder mFolder;
  FBL_FileSpec mLocation;
  std::unique_ptr<FBL_DataFile> mFile;
};

u64 Code(u32 id) { return FBL_MakeNameCode(id, 3, 0); }

void WriteLarge(FBL_EmbededFile& f, const std::vector<char>& chunk) {
  f.SetPosition(0);
  for (u32 at = 0; at < kLargeSize; at += kChunk) f.Write(chunk.data(), kChunk);
  f.Flush();
}

void BM_WriteLargeFile(benchmark::State& state) {
  Container container;
  std::vector<char> chunk(kChunk, 'q');
  for (auto _ : state) {
    FBL_EmbededFile f(container.Get(), Code(1));
    f.Create();
    f.Open();
    WriteLarge(f, chunk);
    f.ThrowOut();
  }
  state.SetBytesProcessed(state.iterations() * i64(kLargeSize));
}
BENCHMARK(BM_WriteLargeFile)->Unit(benchmark::kMillisecond);

void BM_ReadLargeFile(benchmark::State& state) {
  Container container;
  std::vector<char> chunk(kChunk, 'q');
  FBL_EmbededFile f(container.Get(), Code(1));
  f.Create();
  f.Open();
  WriteLarge(f, chunk);
  for (auto _ : state) {
    // Twice the cache: every block is loaded from the clusters.
    f.SetPosition(0);
    for (u32 at = 0; at < kLargeSize; at += kChunk) f.Read(chunk.data(), kChunk);
    benchmark::DoNotOptimize(chunk[0]);
  }
  state.SetBytesProcessed(state.iterations() * i64(kLargeSize));
}
BENCHMARK(BM_ReadLargeFile)->Unit(benchmark::kMillisecond);

void BM_WriteManySmallFiles(benchmark::State& state) {
  Container container(4096);
  const std::string data(kSmallSize, 's');
  for (auto _ : state) {
    std::vector<std::unique_ptr<FBL_EmbededFile>> files;
    for (u32 i = 1; i <= kSmallFiles; ++i) {
      files.push_back(std::make_unique<FBL_EmbededFile>(container.Get(), Code(i)));
      files.back()->Create();
      files.back()->Open();
      files.back()->Write(data.data(), kSmallSize);
      files.back()->Flush();
    }
    state.PauseTiming();
    for (auto& f : files) f->ThrowOut();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kSmallFiles);
}
BENCHMARK(BM_WriteManySmallFiles)->Unit(benchmark::kMillisecond);

void BM_ReadManySmallFiles(benchmark::State& state) {
  Container container(4096);
  const std::string data(kSmallSize, 's');
  for (u32 i = 1; i <= kSmallFiles; ++i) {
    FBL_EmbededFile f(container.Get(), Code(i));
    f.Create();
    f.Open();
    f.Write(data.data(), kSmallSize);
  }
  container.Get()->GetFilesTable().Flush();
  std::vector<u32> order(kSmallFiles);
  for (u32 i = 0; i < kSmallFiles; ++i) order[i] = i + 1;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  char buffer[kSmallSize];
  for (auto _ : state) {
    for (u32 id : order) {
      FBL_EmbededFile f(container.Get(), Code(id));
      f.Open();
      f.Read(buffer, kSmallSize);
      benchmark::DoNotOptimize(buffer[0]);
    }
  }
  state.SetItemsProcessed(state.iterations() * kSmallFiles);
}
BENCHMARK(BM_ReadManySmallFiles)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Makes files 1 to count of 100 to 2,000 bytes and flushes the container.
void MakeFiles(FBL_DataFile* container, u32 count) {
  std::mt19937 random(11);
  const std::string data(2000, 'f');
  for (u32 i = 1; i <= count; ++i) {
    FBL_EmbededFile f(container, Code(i));
    f.Create();
    f.Open();
    f.Write(data.data(), 100 + random() % 1901);
    f.Close();
  }
  container->Flush();
}

// Per-file cost of making and writing files of 100 to 2,000 bytes in a container that
// already holds many: flat when finding a name, a free record or a moved cluster's
// predecessor costs no scan (1 KB clusters: the FAT grows every 256 clusters).
void BM_CreateFilesAtScale(benchmark::State& state) {
  const u32 count = static_cast<u32>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto container = std::make_unique<Container>(1024);
    state.ResumeTiming();
    MakeFiles(container->Get(), count);
    state.PauseTiming();
    container.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_CreateFilesAtScale)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Per-file cost of opening and reading back every file, in random order.
void BM_ReadFilesAtScale(benchmark::State& state) {
  const u32 count = static_cast<u32>(state.range(0));
  Container container(1024);
  MakeFiles(container.Get(), count);
  std::vector<u32> order(count);
  for (u32 i = 0; i < count; ++i) order[i] = i + 1;
  std::shuffle(order.begin(), order.end(), std::mt19937(5));
  std::vector<char> buffer(2000);
  for (auto _ : state) {
    for (u32 id : order) {
      FBL_EmbededFile f(container.Get(), Code(id));
      f.Open();
      const u32 length = static_cast<u32>(f.GetLength());
      f.Read(buffer.data(), length);
      benchmark::DoNotOptimize(buffer[0]);
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ReadFilesAtScale)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
