// Adding into the holes that deletions leave: a kernel table of one Long field holds
// Rows records; each step deletes a record at random and adds one, which takes the
// lowest free record id. The time of a step should not grow with the size of the table
// (the free id is found without scanning the bit map from the last hole filled).
#include <benchmark/benchmark.h>

#include <random>
#include <stdexcept>
#include <string>

#include "kernel/bf_numeric.h"
#include "kernel/fbl_table.h"
#include "storage/fbl_cache.h"
#include "storage/fbl_data_file.h"
// Header-only helpers of the tests; benchmarks do not link the test support library.
#include "tests/support/one_file_database.h"
#include "tests/support/scratch_folder.h"

namespace {

void BM_DeleteAndAddIntoTheHole(benchmark::State& state) {
  const u32 rows = static_cast<u32>(state.range(0));
  MakeDataBaseCache(64u << 20);
  ScratchFolder folder;
  OneFileContainer container(folder.Item("churn.qdb"));
  FBL_DataFile& file = container.File();
  {
    TestDataBase db(&file);
    FBL_Table table(&db, FBL_MakeNameCode(1, 3, 0));
    BF_LONG* value = new BF_LONG("A", 0);
    value->ConnectToTable(&table, true, false);
    table.Init();
    for (u32 i = 1; i <= rows; ++i) {
      value->Put(static_cast<i32>(i));
      table.AddRecord(true);
    }
    std::mt19937 random(15);
    for (auto _ : state) {
      if (!table.GoToRecord(1 + random() % rows)) throw std::runtime_error("record missing");
      table.DeleteRecord(false);
      value->Put(7);
      benchmark::DoNotOptimize(table.AddRecord(true));
    }
    state.SetItemsProcessed(state.iterations());
    table.Close();
  }
  file.Close();
}

}  // namespace

BENCHMARK(BM_DeleteAndAddIntoTheHole)->Name("table_churn")->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
