#include "kernel/fbl_indexed_table.h"

#include <memory>

#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_errors.h"
#include "kernel/fbl_base_field.h"
#include "storage/fbl_container_format.h"
#include "storage/fbl_index_file.h"
#include "storage/fbl_sort_map.h"

// Building a sort map reads the index once, in page order, and writes the map through
// the cache. Write order, so that a stop leaves no map that a later session would take
// for whole (a map whose count fits its table is used as it stands):
//   1. a map left under the field's map name goes;
//   2. the new map is made under a temporary kind (thrown out by the next open after a
//      stop) and filled;
//   3. it is flushed with its data file;
//   4. it is renamed to the map name.

namespace {

// An index of at most this fragmentation is read ahead whole.
constexpr u8 kReadAheadFragmentation = 20;

}  // namespace

FBL_IndexedTable::FBL_IndexedTable(FBL_DataBase* db, u64 nameCode) : FBL_Table(db, nameCode) {}

FBL_IndexedTable::~FBL_IndexedTable() = default;

FBL_SM* FBL_IndexedTable::BuildSM(FBL_BaseField* field) {
  const u32 highest = GetMaxRecID();
  if (highest == 0 || !field) return nullptr;
  if ((field->GetFlags() & kFBL_Indexed) && !field->GetIndex()) field->MakeIndexes();
  auto* index = dynamic_cast<FBL_IndexFile*>(field->GetIndex());
  if (!index) return nullptr;
  index->SetField(field);
  index->Open();
  std::unique_ptr<FBL_SM> map;
  try {
    if (index->GetInventory().GetFragmentation() <= kReadAheadFragmentation) index->SetRange(0, index->GetLength());
    field->DropSortMap(true);
    map.reset(field->MakeSortMap(highest + 1, kFBL_KindTemporarySortMap));
    if (!map) throw xFBL_Exception(ERR_ASSERTION_NULL, "no place for the field's sort map");
    map->Create();
    map->Open();
    u32 first = 1;
    if (field->GetFlags() & kFBL_Nullable) {
      // NULL records rank lowest. A deleted record may keep its NULL bit (the next
      // record at its id writes it), so only live records are ranked.
      std::unique_ptr<FBL_BitSet> nulls(field->FindNulls());
      FBL_BitSetIterator it(*nulls);
      for (bool more = it.First(); more && it.GetCurrentItem() <= highest; more = it.Next()) {
        const u32 r = it.GetCurrentItem();
        if (GetTableFile()->Get(r)) map->Set(r, 1);
      }
      first = 2;
    }
    index->GetSM(map.get(), first);
    const u64 code = map->GetNameCode();
    if (!map->ChangeName(FBL_MakeNameCode(FBL_NameCodeId(code), kFBL_KindSortMap, FBL_NameCodeSub(code))))
      throw xFBL_Exception(ERR_DATAFILE, "a built sort map cannot take its name");
  } catch (...) {
    // The clean-up's own failures are not the news.
    try {
      if (map) map->ForgetMap();
    } catch (...) {
    }
    map.reset();
    index->SetRange(0, 0);
    try {
      field->ThrowOutIndex(true);
      index->Close();
    } catch (...) {
    }
    throw;
  }
  index->SetRange(0, 0);
  index->Close();
  return map.release();
}
