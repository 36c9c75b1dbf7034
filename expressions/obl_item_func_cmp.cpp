// Invariants kept here: every item has result type 1, length type 1 and maximum length
// 21; the _Str buffers hold their sizes and are never written past them.
#include "expressions/obl_item_func_cmp.h"

#include <cstring>
#include <memory>

#include "foundation/fbl_errors.h"
#include "foundation/fbl_field_types.h"
#include "foundation/fbl_value_text.h"

namespace {

// The classes of each variant, by relation.
#define OBL_CLASSES(Name, Suffix)                             \
  struct Name {                                               \
    using Equal = OBL_Item_Func_Equal_##Suffix;               \
    using NotEqual = OBL_Item_Func_NotEqual_##Suffix;         \
    using Less = OBL_Item_Func_Less_##Suffix;                 \
    using LessEqual = OBL_Item_Func_LessEqual_##Suffix;       \
    using Greater = OBL_Item_Func_Greater_##Suffix;           \
    using GreaterEqual = OBL_Item_Func_GreaterEqual_##Suffix; \
  };
// Each struct gives the six relations of one operand kind the same member names, so MakeOf needs a
// single switch for all four kinds.
OBL_CLASSES(IntClasses, Int)
OBL_CLASSES(DoubleClasses, Double)
OBL_CLASSES(TextClasses, Text)
OBL_CLASSES(StrClasses, Str)
#undef OBL_CLASSES

template <class Classes>
OBL_Item* MakeOf(OBL_Item* left, OBL_Item* right, OBL_SQLtoken op) {
  switch (op) {
    case kSQL_Equal:
      return new typename Classes::Equal(left, right);
    case kSQL_NotEqual:
      return new typename Classes::NotEqual(left, right);
    case kSQL_Less:
      return new typename Classes::Less(left, right);
    case kSQL_LessEqual:
      return new typename Classes::LessEqual(left, right);
    case kSQL_Greater:
      return new typename Classes::Greater(left, right);
    default:
      return new typename Classes::GreaterEqual(left, right);
  }
}

// The room for an operand's text: its length for record 0, plus the NUL.
u32 RoomFor(OBL_Item* item) { return item->LengthFor(0) + 1; }

}  // namespace

OBL_Item* OBL_Item_Func_Cmp::New_Func_Cmp(OBL_Item* left, OBL_Item* right, OBL_SQLtoken op) {
  // Both operands belong to this call from the start, so each way out either deletes them or hands
  // them to the new item; deleting the null one does nothing.
  if (!left || !right) {
    delete left;
    delete right;
    throw xFBL_Exception(604);
  }
  // The test relies on the token order: kSQL_Equal must stay the lowest and kSQL_NotEqual the
  // highest of the six.
  if (op < kSQL_Equal || op > kSQL_NotEqual) {
    delete left;
    delete right;
    return new OBL_Item(kEmpty);
  }
  switch (CmpType(left->mResultType, right->mResultType)) {
    case kResultInteger:
      return MakeOf<IntClasses>(left, right, op);
    case kResultString:
      // The length types are settled before they are read. One unbounded operand is enough to rule
      // out the fixed buffers of the _Str classes.
      left->SettleLengthType();
      right->SettleLengthType();
      if (left->mLengthType == kLengthUnbounded || right->mLengthType == kLengthUnbounded)
        return MakeOf<TextClasses>(left, right, op);
      return MakeOf<StrClasses>(left, right, op);
    default:
      return MakeOf<DoubleClasses>(left, right, op);
  }
}

OBL_Item_Func_Cmp::OBL_Item_Func_Cmp(FBL_Array<OBL_Item*>* args) : OBL_Item_Func_Int(args) { Settle(); }
OBL_Item_Func_Cmp::OBL_Item_Func_Cmp(OBL_Item* a) : OBL_Item_Func_Int(a) { Settle(); }
OBL_Item_Func_Cmp::OBL_Item_Func_Cmp(OBL_Item* a, OBL_Item* b) : OBL_Item_Func_Int(a, b) { Settle(); }

void OBL_Item_Func_Cmp::Settle() {
  mResultType = kResultInteger;
  mLengthType = kLengthBounded;
  mMaxLength = 21;
}

// TextOf hands on the address of the value, so type and width must agree: an i32 goes with
// kTypeLong here, an i64 with kTypeLLong in the base class.
char* OBL_Item_Func_Cmp::str_val(u32 recID, char* buffer, u32 size) {
  return TextOf(long_val(recID), kTypeLong, buffer, size);
}

// ---- comparisons -------------------------------------------------------------------

// 64 bits, not 32: two Long Long values 2^32 apart, or a ULong above 2^31, compare as
// they are, not as their low words.
template <OBL_Relation R>
i32 OBL_Item_Func_CmpInt<R>::long_val(u32 recID) {
  i64 a, b;
  // Both a and b are sure to be set only when TwoArgs returns true, so it must stand left of the
  // &&; a NULL operand thus gives 0 without a comparison.
  return TwoArgs<i64>(recID, &OBL_Item::llong_val, a, b) && OBL_Holds<R>(a, b) ? 1 : 0;
}

template <OBL_Relation R>
i32 OBL_Item_Func_CmpDouble<R>::long_val(u32 recID) {
  double a, b;
  return TwoArgs<double>(recID, &OBL_Item::double_val, a, b) && OBL_Holds<R>(a, b) ? 1 : 0;
}

template <OBL_Relation R>
i32 OBL_Item_Func_CmpText<R>::long_val(u32 recID) {
  std::unique_ptr<FBL_String> a(mArgs[0]->str_val(recID, 0xFFFFFFFFu));
  if ((mIsNull = !a)) return 0;
  std::unique_ptr<FBL_String> b(mArgs[1]->str_val(recID, 0xFFFFFFFFu));
  if ((mIsNull = !b)) return 0;
  // A string without a buffer is the empty text.
  static const FBL_String kEmptyText("");
  const FBL_String& left = a->GetBuffer() ? *a : kEmptyText;
  // The sign of Compare stands for the order, so testing it against 0 applies the relation: a
  // negative result makes < hold. The cast gives both arguments the type int, as the template
  // takes one type V.
  return OBL_Holds<R>(static_cast<int>(left.Compare(b->c_str())), 0) ? 1 : 0;
}

// The sizes are declared before the buffers in the class, so they are set first, and the base has
// filled mArgs by then. An operand of length 10 gets 11 bytes. The buffers are reused from record
// to record and do not grow.
OBL_Item_Func_Cmp_Str::OBL_Item_Func_Cmp_Str(OBL_Item* left, OBL_Item* right)
    : OBL_Item_Func_Cmp(left, right),
      mLeftSize(RoomFor(mArgs[0])),
      mRightSize(RoomFor(mArgs[1])),
      mLeft(new char[mLeftSize]),
      mRight(new char[mRightSize]) {}

bool OBL_Item_Func_Cmp_Str::CompareTexts(u32 recID, int& c) {
  mArgs[0]->str_val(recID, mLeft.get(), mLeftSize);
  if ((mIsNull = mArgs[0]->mIsNull)) return false;
  mArgs[1]->str_val(recID, mRight.get(), mRightSize);
  if ((mIsNull = mArgs[1]->mIsNull)) return false;
  // strcmp orders by byte value, so case counts: "Zebra" comes before "apple", as Z is 90 and a is
  // 97.
  const int d = std::strcmp(mLeft.get(), mRight.get());
  c = (d > 0) - (d < 0);
  return true;
}

// The long_val bodies of these templates are in this file, not in the header, so each relation has
// to be instantiated here for other files to link. The _Str template has its body in the header
// and needs no line.
template class OBL_Item_Func_CmpInt<OBL_Relation::kEqual>;
template class OBL_Item_Func_CmpInt<OBL_Relation::kNotEqual>;
template class OBL_Item_Func_CmpInt<OBL_Relation::kLess>;
template class OBL_Item_Func_CmpInt<OBL_Relation::kLessEqual>;
template class OBL_Item_Func_CmpInt<OBL_Relation::kGreater>;
template class OBL_Item_Func_CmpInt<OBL_Relation::kGreaterEqual>;
template class OBL_Item_Func_CmpDouble<OBL_Relation::kEqual>;
template class OBL_Item_Func_CmpDouble<OBL_Relation::kNotEqual>;
template class OBL_Item_Func_CmpDouble<OBL_Relation::kLess>;
template class OBL_Item_Func_CmpDouble<OBL_Relation::kLessEqual>;
template class OBL_Item_Func_CmpDouble<OBL_Relation::kGreater>;
template class OBL_Item_Func_CmpDouble<OBL_Relation::kGreaterEqual>;
template class OBL_Item_Func_CmpText<OBL_Relation::kEqual>;
template class OBL_Item_Func_CmpText<OBL_Relation::kNotEqual>;
template class OBL_Item_Func_CmpText<OBL_Relation::kLess>;
template class OBL_Item_Func_CmpText<OBL_Relation::kLessEqual>;
template class OBL_Item_Func_CmpText<OBL_Relation::kGreater>;
template class OBL_Item_Func_CmpText<OBL_Relation::kGreaterEqual>;

// ---- logic ---------------------------------------------------------------------------

i32 OBL_Item_Func_Cmp_And::long_val(u32 recID) {
  mIsNull = 0;
  for (u16 i = 0; i < mArgCount; ++i)
    if (mArgs[i]->long_val(recID) == 0) return 0;
  return 1;
}

i32 OBL_Item_Func_Cmp_Or::long_val(u32 recID) {
  mIsNull = 0;
  for (u16 i = 0; i < mArgCount; ++i)
    if (mArgs[i]->long_val(recID) != 0) return 1;
  return 0;
}

i32 OBL_Item_Func_Cmp_Not::long_val(u32 recID) {
  // Read as a double so that a fraction counts as not zero: 0.5 gives 0 here, while long_val of an
  // OBL_Item_Func_Double would cut it to 0 first.
  const double v = mArgs[0]->double_val(recID);
  if ((mIsNull = mArgs[0]->mIsNull)) return 0;
  return v == 0.0 ? 1 : 0;
}

namespace {
bool ArgIsNull(OBL_Item* arg, u32 recID) {
  // The value is asked for only to bring arg->mIsNull up to date for this record, and then
  // dropped; the string form returns a string that has to be deleted here.
  if (arg->mResultType == OBL_Item::kResultString)
    delete arg->str_val(recID, 0);
  else
    arg->long_val(recID);
  return arg->mIsNull != 0;
}
}  // namespace

i32 OBL_Item_Func_Cmp_IsNull::long_val(u32 recID) {
  mIsNull = 0;
  return ArgIsNull(mArgs[0], recID) ? 1 : 0;
}

i32 OBL_Item_Func_Cmp_IsNotNull::long_val(u32 recID) {
  mIsNull = 0;
  return ArgIsNull(mArgs[0], recID) ? 0 : 1;
}
