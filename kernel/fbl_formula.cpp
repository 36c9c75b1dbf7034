// Invariants: an aggregate's result is 0 until its first non-NULL value of a type it
// reads; a regular-expression formula without a compiled expression sets no bit.
#include "kernel/fbl_formula.h"

#include <cstring>

#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_field_types.h"
#include "foundation/fbl_regex.h"
#include "foundation/fbl_task.h"
#include "platform/text_utils.h"

FBL_ConstFormula::~FBL_ConstFormula() = default;

// The task sees this only between records: FBL_UseFormula::Walk tests its state after DoFormula
// returns and leaves the loop, and Run then sends neither 100 nor 200.
void FBL_ConstFormula::StopTask() {
  if (mTask) mTask->SetState(FBL_Task::kStopRequested);
}

namespace {

template <class T>
double Read(const void* value) {
  T v;
  // Copied bytewise, so value needs no alignment for T. A 64-bit integer beyond 2^53 may be
  // rounded when it becomes a double.
  std::memcpy(&v, value, sizeof v);
  return static_cast<double>(v);
}

// The 3-byte types: least significant byte first, in memory as in every file.
u32 Read24(const void* value) {
  const u8* b = static_cast<const u8*>(value);
  return u32(b[0]) | u32(b[1]) << 8 | u32(b[2]) << 16;
}

}  // namespace

bool FBL_ReadFormulaNumber(u8 type, const void* value, double& number) {
  switch (type) {
    case kTypeBoolean:
    case kTypeULong: number = Read<u32>(value); return true;
    case kTypeUMedium: number = Read24(value); return true;
    // The shift up puts the sign bit of the 3 bytes at bit 31, and the shift down spreads it: FF
    // FF FF gives 0xFFFFFF00, which is -256, then -1.
    case kTypeMedium: number = static_cast<i32>(Read24(value) << 8) >> 8; return true;
    case kTypeByte: number = Read<u8>(value); return true;
    case kTypeShort: number = Read<i16>(value); return true;
    case kTypeUShort: number = Read<u16>(value); return true;
    case kTypeLong: number = Read<i32>(value); return true;
    case kTypeLLong: number = Read<i64>(value); return true;
    case kTypeULLong: number = Read<u64>(value); return true;
    case kTypeFloat: number = Read<float>(value); return true;
    case kTypeDouble: number = Read<double>(value); return true;
    default: return false;
  }
}

bool FBL_ExtremeFormula::DoFormula(u32, const void* value, bool isNull) {
  double v;
  if (isNull || !value || !FBL_ReadFormulaNumber(mType, value, v)) return false;
  // Any non-zero Boolean counts as 1, so a stored 5 cannot pass for greater than a stored 1.
  if (mType == kTypeBoolean) v = v != 0;
  // A flag marks the first value because the initial 0 would otherwise win: the maximum of -5 and
  // -3 would come out as 0.
  if (mFirst) {
    mFirst = 0;
    mResult = v;
    return true;
  }
  if (mGreatest ? v > mResult : v < mResult) mResult = v;
  if (mType == kTypeBoolean && (v != 0) == mGreatest) StopTask();
  return true;
}

bool FBL_SumFormula::DoFormula(u32, const void* value, bool isNull) {
  double v;
  if (isNull || !value || !FBL_ReadFormulaNumber(mType, value, v)) return false;
  mResult += mType == kTypeBoolean ? (v != 0) : v;
  return true;
}

void FBL_SearchByFormula::Take(u32 recID) {
  if (mResult && recID >= 1 && recID <= mResult->GetMaxValue()) mResult->SetBit(recID);
}

u8 re_translate_table[256];

void reg_init_lookup_tables(FBL_Language*) {
  char work[256];
  // Keeps a zero byte out of the text handed to UppercaseText; entry 0 of the table is set on its
  // own below.
  work[0] = static_cast<char>(0xFF);
  for (u32 i = 1; i < 256; ++i) work[i] = static_cast<char>(i);
  UppercaseText(work, 255, kSystemScript);
  re_translate_table[0] = 0;
  for (u32 i = 1; i < 256; ++i) re_translate_table[i] = work[i] ? static_cast<u8>(work[i]) : static_cast<u8>(i);
}

FBL_RegExprFormula::FBL_RegExprFormula(FBL_BitSet* result, const char* pattern, bool caseSensitive,
                                       FBL_Language* language)
    : FBL_SearchByFormula(result), mPattern(pattern ? pattern : "") {
  reg_init_lookup_tables(language);
  // Compiled from the formula's own copy, in which a null pattern has become an empty one.
  mRegex = std::make_unique<FBL_Regex>(mPattern.c_str(), mPattern.GetLength(), caseSensitive);
}

// Defined here, where FBL_Regex is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
FBL_RegExprFormula::~FBL_RegExprFormula() = default;

const char* FBL_RegExprFormula::GetError() const { return mRegex->GetError(); }

bool FBL_RegExprFormula::DoFormula(u32 recID, const void* value, bool isNull) {
  if (isNull || !value) return false;
  const char* text = static_cast<const char*>(value);
  if (!mRegex->Search(text, static_cast<u32>(std::strlen(text)))) return false;
  Take(recID);
  return true;
}

FBL_Formula::~FBL_Formula() = default;

FBL_ReplaceFormula::FBL_ReplaceFormula(const void* value, unsigned short length) : mLength(value ? length : 0) {
  if (value) {
    // A non-null mValue is what tells a value from NULL, so an empty value gets a buffer too.
    mValue.reset(new char[length ? length : 1]);
    std::memcpy(mValue.get(), value, length);
  }
}

bool FBL_ReplaceFormula::DoFormula(u32, void* value, bool& isNull) {
  isNull = !mValue;
  // Nothing here checks the size of the target: the length given at construction must fit the
  // field's value buffer. For NULL the old bytes stay and only isNull changes.
  if (mValue && value) std::memcpy(value, mValue.get(), mLength);
  return true;
}
