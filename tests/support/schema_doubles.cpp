/*
 * Implements the in-memory schema store and the base object, table, index and field doubles that
 * let kernel code run without a full schema. The store maps record ids to elements; its setters
 * look up the element, then pass CountSet, then change the data, so a call that fails leaves the
 * properties as they were. Save and Load must agree field by field on one stream layout.
 * TestLongField creates TestIndex objects, which read the field's records back through its table
 * when a unique index is built.
 */
#include "tests/support/schema_doubles.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "foundation/fbl_array_set.h"
#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_errors.h"
#include "foundation/fbl_number_text.h"
#include "storage/fbl_byte_order.h"
#include "storage/fbl_container_format.h"
#include "storage/fbl_data_file.h"
#include "storage/fbl_file_stream.h"

// ---- MemoryPropertyStore -------------------------------------------------------

MemoryPropertyStore::Element& MemoryPropertyStore::At(u32 recID) {
  // Only the setters come through here and fail on an unknown element; the reading methods do
  // their own lookup and answer with an empty text or 0.
  auto it = mElements.find(recID);
  if (it == mElements.end()) throw xFBL_Exception(ERR_RECORD_NOT_FOUND, "no such schema element");
  return it->second;
}

void MemoryPropertyStore::CountSet() {
  // A code of 0 means no failure is armed. After FailSetProperty(code, 2) two calls pass and take
  // mFailAfter to 0, the third throws and disarms, and the fourth passes again. The throwing call
  // is not counted in mSetCalls.
  if (mFailCode) {
    if (mFailAfter == 0) {
      const i32 code = mFailCode;
      mFailCode = 0;
      throw xFBL_Exception(code, "property store fails");
    }
    --mFailAfter;
  }
  ++mSetCalls;
}

u32 MemoryPropertyStore::CreateElement(u32 parentRecID, i32 kind) {
  // Ids only go up, so a deleted element's id is not given out again until a Load replaces the
  // counter.
  const u32 rec = mNextRecID++;
  Element& e = mElements[rec];
  e.parent = parentRecID;
  e.kind = kind;
  return rec;
}

bool MemoryPropertyStore::DeleteElement(u32 recID) {
  if (!mElements.count(recID)) return false;
  // The children are collected first because each recursive call erases from mElements, which
  // could invalidate the iterator of a loop still running over it.
  std::vector<u32> children;
  for (const auto& [rec, e] : mElements)
    if (e.parent == recID) children.push_back(rec);
  for (u32 child : children) DeleteElement(child);
  mElements.erase(recID);
  return true;
}

void MemoryPropertyStore::SetProperty(u32 recID, i32 propertyId, i32 value) {
  SetProperty(recID, propertyId, std::to_string(value).c_str());
}

void MemoryPropertyStore::SetProperty(u32 recID, i32 propertyId, const char* text) {
  Element& e = At(recID);
  CountSet();
  e.values[propertyId] = text ? text : "";
}

void MemoryPropertyStore::SetPropertyText(u32 recID, i32 propertyId, const char* text) {
  Element& e = At(recID);
  CountSet();
  // Creates an empty value if there is none and keeps an existing one. Has and Save go by values
  // alone, so a property with only a text would otherwise be missed by both.
  e.values[propertyId];
  e.texts[propertyId] = text ? text : "";
}

u32 MemoryPropertyStore::FindProperty(u32 recID, i32 propertyId) {
  // Element 3 with property 5 gives 0x00030005. The element id must fit in 16 bits, or its upper
  // bits are lost in the shift.
  return Has(recID, propertyId) ? (recID << 16) | (static_cast<u32>(propertyId) & 0xFFFF) : 0;
}

FBL_String MemoryPropertyStore::GetProperty(u32 propertyRecID) {
  if (!propertyRecID) return FBL_String();
  const u32 rec = propertyRecID >> 16;
  // The cast through i16 restores the sign: property -1 is packed as 0xFFFF and comes back as -1.
  const i32 id = static_cast<i16>(propertyRecID & 0xFFFF);
  return FBL_String(Value(rec, id).c_str());
}

FBL_String* MemoryPropertyStore::GetPropertyValue(u32 recID, i32 propertyId) {
  // The caller owns the new string; a missing element or property gives an empty one, not null.
  return new FBL_String(Value(recID, propertyId).c_str());
}

FBL_String* MemoryPropertyStore::GetPropertyTextValue(u32 recID, i32 propertyId) {
  auto it = mElements.find(recID);
  if (it == mElements.end()) return new FBL_String();
  auto t = it->second.texts.find(propertyId);
  return new FBL_String(t == it->second.texts.end() ? "" : t->second.c_str());
}

std::string MemoryPropertyStore::Value(u32 recID, i32 propertyId) const {
  auto it = mElements.find(recID);
  if (it == mElements.end()) return "";
  auto v = it->second.values.find(propertyId);
  return v == it->second.values.end() ? "" : v->second;
}

bool MemoryPropertyStore::Has(u32 recID, i32 propertyId) const {
  auto it = mElements.find(recID);
  return it != mElements.end() && it->second.values.count(propertyId) != 0;
}

namespace {
void PutU32(FBL_FileStream& s, u32 v) {
  u8 b[4];
  // The byte order follows the stream's data file, so GetU32 must read from a file with the same
  // setting.
  FBL_StoreU32(b, v, s.GetDataFile()->IsSwapped());
  s.Write(reinterpret_cast<const char*>(b), 4);
}
u32 GetU32(FBL_FileStream& s) {
  u8 b[4];
  s.Read(reinterpret_cast<char*>(b), 4);
  return FBL_LoadU32(b, s.GetDataFile()->IsSwapped());
}
std::string GetText(FBL_FileStream& s) {
  const u32 n = GetU32(s);
  // The count comes from the stream, so it is held against the bytes that remain before any memory
  // is taken for it.
  if (n > s.GetLength() - s.GetPosition()) throw xFBL_Exception(ERR_ASSERTION_FAIL, "text past the end");
  std::string text(n, '\0');
  if (n) s.Read(&text[0], n);
  return text;
}
}  // namespace

void MemoryPropertyStore::Save(FBL_FileStream& stream) const {
  PutU32(stream, mNextRecID);
  PutU32(stream, static_cast<u32>(mElements.size()));
  for (const auto& [rec, e] : mElements) {
    PutU32(stream, rec);
    PutU32(stream, e.parent);
    PutU32(stream, static_cast<u32>(e.kind));
    PutU32(stream, static_cast<u32>(e.values.size()));
    for (const auto& [id, text] : e.values) {
      PutU32(stream, static_cast<u32>(id));
      stream.WriteCString(text.c_str());
      auto t = e.texts.find(id);
      stream.WriteCString(t == e.texts.end() ? "" : t->second.c_str());
    }
  }
}

void MemoryPropertyStore::Load(FBL_FileStream& stream) {
  // What was held goes before anything is read, so a load that throws midway leaves a partly
  // filled store.
  mElements.clear();
  mNextRecID = GetU32(stream);
  const u32 count = GetU32(stream);
  for (u32 i = 0; i < count; ++i) {
    const u32 rec = GetU32(stream);
    Element& e = mElements[rec];
    e.parent = GetU32(stream);
    e.kind = static_cast<i32>(GetU32(stream));
    const u32 values = GetU32(stream);
    for (u32 j = 0; j < values; ++j) {
      const i32 id = static_cast<i32>(GetU32(stream));
      e.values[id] = GetText(stream);
      std::string text = GetText(stream);
      // Save writes an empty string for a property without a text. Leaving it out here changes
      // nothing for GetPropertyTextValue, which returns an empty string either way.
      if (!text.empty()) e.texts[id] = text;
    }
  }
}

// ---- TestBaseObject -------------------------------------------------------------

FBL_BaseField* TestBaseObject::GetField(const char* name) const {
  if (!name) return nullptr;
  const auto named = [name](const FBL_BaseField* f) {
    return f && FBL_String::CompareNoCase(f->GetName().c_str(), name, 0xFFFFFFFFu) == 0;
  };
  if (named(mRecID)) return mRecID;
  // Positions in the list start at 1, and the first match wins when names repeat.
  for (u32 i = 1; i <= mFields.GetCount(); ++i)
    if (named(mFields.GetItem(i))) return mFields.GetItem(i);
  return nullptr;
}

void TestBaseObject::Adopt(FBL_BaseField* field) {
  mFields.Append(field);
  field->AddToBaseObject(this);
}

// ---- TestTable --------------------------------------------------------------------

TestTable::TestTable(FBL_DataBase* db, u32 id, i16 kind) : FBL_Table(db, FBL_MakeNameCode(id, kind, 0)) {}

void TestTable::MarkRecords(u32 n) {
  // Bits are only set, never cleared, so n should not shrink from one call to the next.
  for (u32 r = 1; r <= n; ++r) mTableFile->Set(r, true);
  mHeader[0] = mHeader[1] = n;
  mTableFile->WriteHeader();
}

// ---- TestIndex --------------------------------------------------------------------

u32 TestIndex::sLive = 0;

void TestIndex::Open() {
  // A missing file is built on first opening; if a unique build throws, nothing is opened.
  if (!mFile.ExistsOnDisk()) BuildIndex();
  mFile.Open();
}

void TestIndex::Close() {
  if (mFile.IsOpen()) mFile.Close();
}

void TestIndex::BuildIndex() {
  ++mBuilds;
  if (mUnique && mField && mField->GetTable()) {
    const u32 n = mField->GetTable()->GetMaxRecID();
    std::set<std::string> seen;
    std::vector<char> slot(mField->GetBytes());
    // Each record's raw bytes go into the set, and a failed insertion means a duplicate: with 5,
    // 9, 5 the third record throws. The file is created only after this loop, so a refused build
    // creates none.
    for (u32 r = 1; r <= n; ++r) {
      mField->ReadRecord(r, slot.data());
      if (!seen.emplace(slot.begin(), slot.end()).second) throw xFBL_FieldIsUnique();
    }
  }
  mFile.Create();
}

bool TestIndex::FindValue(u32* count) {
  if (count) *count = 0;
  return false;
}

FBL_ArraySet* TestIndex::LoadRangeAsArraySet(bool, const void*, const void*, bool) { return new FBL_ArraySet(0); }

FBL_BitSet* TestIndex::LoadRangeAsBitSet(bool, const void*, const void*, bool, u32 bits) {
  // A size of 0 falls back to the table's highest record id, or to an empty set when there is no
  // field or table. The caller owns the result.
  return new FBL_BitSet(bits ? bits : (mField && mField->GetTable() ? mField->GetTable()->GetMaxRecID() : 0));
}

void TestIndex::ReBuild() {
  // The old file goes first, so a rebuild refused for duplicates leaves no index file at all.
  if (mFile.ExistsOnDisk()) mFile.ThrowOut();
  BuildIndex();
}

// ---- TestLongField ------------------------------------------------------------------

FBL_SecondaryIndex* TestLongField::NewSXObject(bool unique) {
  // TestDataBase ignores the argument and returns mTemporary, which is the main container unless a
  // test sets another.
  FBL_DataFile* file = GetDataBase()->GetTemporaryDataFile(false);
  return new TestIndex(file, FileNameCode(kFBL_KindIndex, GetHandle()), unique);
}
