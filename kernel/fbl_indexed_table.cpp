#include "kernel/fbl_indexed_table.h"

#include <memory>

#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_errors.h"
#include "foundation/fbl_field_types.h"
#include "kernel/fbl_base_field.h"
#include "kernel/fbl_database.h"
#include "kernel/obl_field_constraints.h"
#include "kernel/obl_i_table.h"
#include "kernel/obl_item.h"
#include "storage/fbl_container_format.h"
#include "storage/fbl_index_file.h"
#include "storage/fbl_sort_map.h"

// Invariants kept between record operations: every field with an index object whose
// file exists holds one pair for every live record with a non-NULL value (the NULLs
// counted, without pair) and no other; an index that could not be kept so is thrown out
// and is built again from the records at its next open. A record's stored keys are
// computed from its stored values: an edit not yet written is swapped out while keys
// are removed.
//
// An update, in order: 1. the dirty fields are chosen and the unique checks made (344
// before anything changes); 2. the old values go into the buffers of the fields whose
// old keys are needed; 3. the old keys go; 4. the new values come back; 5. the changed
// fields are written; 6. the old values are freed; 7. the new keys go in.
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

bool HasOwnValues(const FBL_BaseField* f) { return (f->GetFlags() & kFBL_Stored) != 0; }

// The large-value fields, whose old value is kept through an update although they have
// no index.
bool IsBlobFamily(const FBL_BaseField* f) {
  const u8 type = f->GetType();
  return type >= kTypeText && type <= kTypeBLOB;
}

// The field's index loses its file after a failed key step: a stale or missing key
// must not answer searches. The clean-up's own failure is not the news.
void ThrowOutAfterFailure(FBL_BaseField* f) {
  try {
    f->ThrowOutIndex(true);
  } catch (...) {
  }
}

// a := a united with b, kept in the larger of the two (a union in place keeps the
// target's size).
void UniteInto(std::unique_ptr<FBL_BitSet>& a, std::unique_ptr<FBL_BitSet> b) {
  if (!b) return;
  if (!a) {
    a = std::move(b);
    return;
  }
  if (b->GetMaxValue() > a->GetMaxValue()) a.swap(b);
  a->Union(*b);
}

}  // namespace

FBL_IndexedTable::FBL_IndexedTable(FBL_DataBase* db, u64 nameCode) : FBL_Table(db, nameCode) {}

FBL_IndexedTable::~FBL_IndexedTable() = default;

// ---- index life cycle ----------------------------------------------------------------

void FBL_IndexedTable::InitTable() {
  FBL_Table::InitTable();
  InitIndexes();
}

void FBL_IndexedTable::InitIndexes() {
  if (!mDataBase || !mDataBase->GetIndexesAllowed()) return;
  for (u32 i = 1; i <= mFields.GetCount(); ++i) {
    FBL_BaseField* f = mFields[i];
    if ((f->GetFlags() & kFBL_Indexed) && !f->GetIndex()) f->MakeIndexes();
    FBL_SecondaryIndex* index = f->GetIndex();
    if (!index) continue;
    index->SetField(f);
    bool build = !index->ExistsOnDisk();
    if (!build) {
      try {
        index->Open();
        index->Close();
        f->GetSM(false);
      } catch (...) {
        // A damaged index is built again from the records.
        try {
          index->Close();
        } catch (...) {
        }
        ThrowOutAfterFailure(f);
        build = true;
      }
    }
    if (!build) continue;
    try {
      index->BuildIndex();
    } catch (...) {
      // The field stays without index file; its next open builds again.
    }
  }
}

void FBL_IndexedTable::Create() {
  FBL_Table::Create();
  ForEachIndexedField(&FBL_BaseField::CreateIndex);
}

void FBL_IndexedTable::MakeIndexes() {
  for (u32 i = 1; i <= mFields.GetCount(); ++i) mFields[i]->MakeIndexes();
}

void FBL_IndexedTable::ThrowOut() {
  ThrowOutAllIndexes();
  FBL_Table::ThrowOut();
}

void FBL_IndexedTable::ThrowOutAllIndexes() {
  for (u32 i = 1; i <= mFields.GetCount(); ++i) mFields[i]->ThrowOutIndex(true);
}

bool FBL_IndexedTable::ThrowOutAllNotUniqueIndexes() {
  bool kept = false;
  for (u32 i = 1; i <= mFields.GetCount(); ++i) {
    FBL_BaseField* f = mFields[i];
    if ((f->GetFlags() & kFBL_Indexed) && !f->GetIndex()) f->MakeIndexes();
    FBL_SecondaryIndex* index = f->GetIndex();
    if (!index) continue;
    if (index->IsUnique()) {
      kept = true;
      continue;
    }
    f->ThrowOutIndex(true);
    // The descriptor lets go before the object goes, so nothing reaches a deleted index.
    f->GetDescriptor()->mIndex = nullptr;
    delete index;
  }
  return kept;
}

void FBL_IndexedTable::ForEachIndexedField(void (FBL_BaseField::*member)()) {
  for (u32 i = 1; i <= mFields.GetCount(); ++i) {
    FBL_BaseField* f = mFields[i];
    if (!(f->GetFlags() & kFBL_Indexed)) continue;
    try {
      (f->*member)();
    } catch (const xFBL_SXCorrupted&) {
      f->ThrowOutIndex(true);
    }
  }
}

// ---- unique checks -------------------------------------------------------------------

void FBL_IndexedTable::CheckFieldAddViolation(FBL_BaseField* field) {
  if (!field || !(field->GetFlags() & kFBL_Unique)) return;
  if (field->IsMethod()) field->DoMethod(0, field->GetValue());
  if (field->FindValue(nullptr)) throw xFBL_FieldIsUnique(ERR_FIELD_IS_UNIQUE, field->GetName().c_str());
}

void FBL_IndexedTable::CheckFieldUpdateViolation(FBL_BaseField* field) {
  if (!field || !(field->GetFlags() & kFBL_Unique)) return;
  if (field->IsMethod()) field->DoMethod(field->GetRecID(), field->GetValue());
  if (field->FindValue(nullptr)) throw xFBL_FieldIsUnique(ERR_FIELD_IS_UNIQUE, field->GetName().c_str());
}

// ---- the record cycle ----------------------------------------------------------------

u32 FBL_IndexedTable::AddRecord(bool check) {
  const u32 id = FBL_Table::AddRecord(check);
  for (u32 i = 1; i <= mFields.GetCount(); ++i) {
    FBL_BaseField* f = mFields[i];
    if (!f->GetIndex()) continue;
    try {
      f->AddToIndex(0, nullptr, nullptr, true);
    } catch (...) {
      ThrowOutAfterFailure(f);
    }
  }
  return id;
}

bool FBL_IndexedTable::SwapInStoredValues(FBL_Array<FBL_BaseField*>& olds) {
  for (u32 i = 1; i <= mFields.GetCount(); ++i) {
    FBL_BaseField* f = mFields[i];
    if (!HasOwnValues(f) || !f->IsChanged()) continue;
    f->LoadOldValue();
    olds.Append(f);
  }
  SwapToOldValues(olds);
  return olds.GetCount() != 0;
}

void FBL_IndexedTable::DeleteRecord(bool checked) {
  if (!mCurrent) return;
  RequireUsable();
  if (!checked && !CanModifyRecord(mCurrent)) return;
  if (!mTableFile->Get(mCurrent)) return;
  // The stored keys go: a field edited since the load has its stored value put back in
  // its buffer for the removal (a calculated field reads its inputs' buffers).
  FBL_Array<FBL_BaseField*>& olds = mOlds;
  olds.RemoveAll();
  bool swapped = false;
  try {
    swapped = SwapInStoredValues(olds);
    for (u32 i = 1; i <= mFields.GetCount(); ++i) {
      FBL_BaseField* f = mFields[i];
      if (!f->GetIndex()) continue;
      try {
        f->DeleteFromIndex(true, 0);
      } catch (...) {
        ThrowOutAfterFailure(f);
      }
    }
    if (swapped) SwapFromOldValues(olds);
    swapped = false;
    ClearOldValues();
  } catch (...) {
    if (swapped) SwapFromOldValues(olds);
    ClearOldValues();
    throw;
  }
  const u32 deleted = mCurrent;
  try {
    FBL_Table::DeleteRecord(true);
  } catch (...) {
    // A record that stays has lost its keys: its indexes are built again from the
    // records at their next open.
    if (mTableFile->Get(deleted))
      for (u32 i = 1; i <= mFields.GetCount(); ++i)
        if (mFields[i]->GetIndex()) ThrowOutAfterFailure(mFields[i]);
    throw;
  }
}

void FBL_IndexedTable::UpdateRecord(bool check) {
  RequireUsable();
  if (check && (!mCurrent || !CanModifyRecord(mCurrent))) return;
  const u32 n = mFields.GetCount();
  FBL_Array<FBL_BaseField*>& dirty = mDirty;
  FBL_Array<FBL_BaseField*>& olds = mOlds;
  dirty.RemoveAll();
  olds.RemoveAll();
  bool swapped = false;
  try {
    DefineDirtyFields(dirty, olds);
    SwapToOldValues(olds);
    swapped = true;
    DeleteFromIndexes(dirty);
    SwapFromOldValues(olds);
    swapped = false;
    for (u32 i = 1; i <= n; ++i) {
      FBL_BaseField* f = mFields[i];
      if (f->IsChanged()) f->WriteRecord(mCurrent);
    }
    ClearOldValues();
    AddToIndexes(dirty);
  } catch (...) {
    if (swapped) SwapFromOldValues(olds);
    ClearOldValues();
    throw;
  }
}

void FBL_IndexedTable::DefineDirtyFields(FBL_Array<FBL_BaseField*>& dirty, FBL_Array<FBL_BaseField*>& olds) {
  const u32 n = mFields.GetCount();
  // Which fields' old values are needed, by position.
  std::vector<u8>& needed = mNeeded;
  needed.assign(n + 1, 0);
  for (u32 i = 1; i <= n; ++i) {
    FBL_BaseField* f = mFields[i];
    if (!HasOwnValues(f)) {
      OBL_Item* method = f->GetMethod();
      if (method) f->SetChanged(method->IsDirty());
      if (!f->IsChanged() || !(f->GetFlags() & kFBL_Indexed)) continue;
      dirty.Append(f);
      if (!method) continue;
      for (u32 j = 1; j <= n; ++j)
        if (HasOwnValues(mFields[j]) && method->DependOn(mFields[j])) needed[j] = 1;
      continue;
    }
    if (!f->IsChanged()) continue;
    f->LoadOldValue();
    if (!f->NewValueDiffer()) {
      f->ClearOldValue();
      f->SetChanged(false);
      continue;
    }
    if (f->GetFlags() & kFBL_Indexed) {
      CheckFieldUpdateViolation(f);
      dirty.Append(f);
      needed[i] = 1;
    } else if (IsBlobFamily(f)) {
      needed[i] = 1;
    }
  }
  for (u32 i = 1; i <= n; ++i)
    if (needed[i]) olds.Append(mFields[i]);
}

void FBL_IndexedTable::SwapToOldValues(FBL_Array<FBL_BaseField*>& olds) {
  for (u32 i = 1; i <= olds.GetCount(); ++i)
    if (HasOwnValues(olds[i])) olds[i]->SwapToOldValue();
}

void FBL_IndexedTable::SwapFromOldValues(FBL_Array<FBL_BaseField*>& olds) {
  for (u32 i = 1; i <= olds.GetCount(); ++i)
    if (HasOwnValues(olds[i])) olds[i]->SwapFromOldValue();
}

void FBL_IndexedTable::DeleteFromIndexes(FBL_Array<FBL_BaseField*>& fields) {
  for (u32 i = 1; i <= fields.GetCount(); ++i) {
    try {
      fields[i]->DeleteFromIndex(true, 0);
    } catch (...) {
      ThrowOutAfterFailure(fields[i]);
    }
  }
}

void FBL_IndexedTable::AddToIndexes(FBL_Array<FBL_BaseField*>& fields) {
  for (u32 i = 1; i <= fields.GetCount(); ++i) {
    try {
      fields[i]->AddToIndex(0, nullptr, nullptr, true);
    } catch (...) {
      ThrowOutAfterFailure(fields[i]);
    }
  }
}

void FBL_IndexedTable::ClearOldValues() {
  for (u32 i = 1; i <= mFields.GetCount(); ++i)
    if (HasOwnValues(mFields[i])) mFields[i]->ClearOldValue();
}

// ---- searches ------------------------------------------------------------------------

FBL_BitSet* FBL_IndexedTable::MakeSearch() {
  std::unique_ptr<FBL_BitSet> result;
  u32 i = 1;
  const u32 n = mFields.GetCount();
  try {
    for (; i <= n; ++i) {
      FBL_BaseField* f = mFields[i];
      if (!f->GetCondition()) continue;
      std::unique_ptr<FBL_BitSet> s(f->MakeSearch());
      f->SetCondition(nullptr);
      if (!s) continue;
      if (s->IsEmpty()) {
        // Nothing matches: the fields not reached have their conditions used up too.
        for (u32 j = i + 1; j <= n; ++j) mFields[j]->SetCondition(nullptr);
        if (!result) return SelectNone();
        result->InitSelf(result->GetMaxValue());
        return result.release();
      }
      if (!result)
        result = std::move(s);
      else
        result.reset(Intersection(*result, *s));
    }
  } catch (...) {
    for (u32 j = i; j <= n; ++j) mFields[j]->SetCondition(nullptr);
    throw;
  }
  return result.release();
}

FBL_BitSet* FBL_IndexedTable::Complement(FBL_BitSet* set) {
  std::unique_ptr<FBL_BitSet> s(set);
  std::unique_ptr<FBL_BitSet> all(SelectAllRecords());
  all->Difference(*s);
  return all.release();
}

FBL_BitSet* FBL_IndexedTable::MakeSearch(OBL_FieldConstraints* node) {
  if (!node) return nullptr;
  const OBL_SQLtoken op = node->GetOperator();
  if ((op == kSQL_And || op == kSQL_Or) && !node->GetInList()) {
    if (!node->GetLeft() || !node->GetRight())
      throw xFBL_Exception(ERR_ASSERTION_NULL, op == kSQL_And ? "AND without both subtrees" : "OR without both subtrees");
    std::unique_ptr<FBL_BitSet> a(MakeSearch(node->GetLeft()));
    std::unique_ptr<FBL_BitSet> b(MakeSearch(node->GetRight()));
    if (!a) return b.release();
    if (!b) return a.release();
    if (op == kSQL_And)
      a->Intersection(*b);
    else
      UniteInto(a, std::move(b));
    return a.release();
  }
  if (op == kSQL_Or) return SearchInList(node);
  if (op == kSQL_End) return SearchSubSelect(node);
  FBL_BaseField* field = node->GetField();
  if (!field) throw xFBL_Exception(ERR_ASSERTION_FAIL, "a condition without field");
  FBL_BitSet* r = field->MakeSearch(node);
  if (node->IsNot() && r) return Complement(r);
  return r;
}

FBL_BitSet* FBL_IndexedTable::SearchInList(OBL_FieldConstraints* node) {
  OBL_FieldConstraints leaf(kSQL_Equal, node->GetTable(), node->GetField(), nullptr);
  std::unique_ptr<FBL_BitSet> result;
  const OBL_FieldConstraints::ValueList& list = *node->GetInList();
  for (u32 i = 1; i <= list.GetCount(); ++i) {
    leaf.SetValue(list[i] ? list[i]->c_str() : "");
    UniteInto(result, std::unique_ptr<FBL_BitSet>(MakeSearch(&leaf)));
  }
  if (node->IsNot() && result) return Complement(result.release());
  return result.release();
}

FBL_BitSet* FBL_IndexedTable::SearchSubSelect(OBL_FieldConstraints* node) {
  OBL_I_Cursor* cursor = node->GetSubSelect();
  if (!cursor) throw xFBL_Exception(ERR_ASSERTION_NULL, "IN without its sub-select");
  if (const u32 code = cursor->Execute()) throw xFBL_Exception(static_cast<i32>(code), "the sub-select failed");
  FBL_BaseField* column = cursor->GetField(1);
  std::unique_ptr<FBL_BitSet> result(SelectNone());
  if (column && cursor->FirstRecord()) {
    OBL_FieldConstraints leaf(kSQL_Equal, node->GetTable(), node->GetField(), nullptr);
    do {
      // A NULL equals nothing.
      if (column->IsNull()) continue;
      std::unique_ptr<FBL_String> text(column->GetString(0xFFFFFFFFu));
      if (!text) continue;
      leaf.SetValue(text->c_str());
      UniteInto(result, std::unique_ptr<FBL_BitSet>(MakeSearch(&leaf)));
    } while (cursor->NextRecord());
  }
  if (node->IsNot()) return Complement(result.release());
  return result.release();
}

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
