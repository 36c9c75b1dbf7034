/*
 * Builds one small table of known records, then compiles arbitrary expression texts against it and
 * checks how parser and tree behave, not which values they compute. The constructor adds the
 * fields, creates their files, fills the records and only then compiles the calculated fields. Run
 * can be called again and again on the same world: it parses a copy of the text, puts each kind of
 * request to the tree and sends a breach out through Fault. The world's fields and their current
 * record are shared between runs.
 */
#include "tests/support/method_text_fuzz.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "expressions/obl_calculation_parser.h"
#include "foundation/fbl_date_format.h"
#include "foundation/fbl_field_types.h"
#include "kernel/bf_date_time.h"
#include "kernel/bf_numeric.h"
#include "tests/support/date_format_scope.h"
#include "tests/support/field_fixture.h"
#include "tests/support/scratch_table.h"
#include "tests/support/text_field_double.h"

namespace {

constexpr u32 kRecords = 3;

[[noreturn]] void Fault(const std::string& text, const std::string& what) {
  throw std::logic_error("method text \"" + text + "\": " + what);
}

// Stored numeric values per record: ordinary, extreme, zero.
double NumberOf(u8 type, u32 r) {
  // For record 2 only the byte field stores the value given here; the constructor's switch puts
  // each other type's own extreme instead.
  switch (r) {
    case 1: return type == kTypeFloat || type == kTypeDouble ? 2.5 : 7;
    case 2: return type == kTypeByte ? 255 : -1;
    default: return 0;
  }
}

}  // namespace

struct MethodTextFuzzWorld::Parts {
  // The system date format, which the database copies for its date fields.
  DateStaticDataScope dateStatics;
  // Declared after dateStatics, so it is built later and destroyed earlier. The three references
  // below point into it and must stay behind it.
  ScratchTable world;
  TestTable& table = world.table;
  TestBaseObject& object = world.object;
  std::vector<std::unique_ptr<FBL_BaseField>>& fields = world.fields;
  // Owned here and never passed to Add; the base object only borrows the pointer and finds the
  // field by name through mRecID.
  std::unique_ptr<BF_ULONG> recID{new BF_ULONG("RecID", 0)};

  template <class F>
  F* Add(F* field, bool connect) {
    return world.Add(field, connect, true);
  }
};

MethodTextFuzzWorld::MethodTextFuzzWorld() : mParts(new Parts) {
  OBL_RegisterCalculationParser();
  Parts& p = *mParts;
  p.object.mRecID = p.recID.get();
  static const struct {
    const char* name;
    u8 type;
  } kStored[] = {{"B", kTypeByte},   {"S", kTypeShort},  {"US", kTypeUShort}, {"Md", kTypeMedium},
                 {"UMd", kTypeUMedium}, {"L", kTypeLong}, {"UL", kTypeULong},  {"LL", kTypeLLong},
                 {"ULL", kTypeULLong}, {"F", kTypeFloat}, {"D", kTypeDouble}};
  std::vector<FBL_BaseField*> stored;
  for (const auto& s : kStored)
    stored.push_back(p.Add(NewNumericField(s.type, s.name, s.type == kTypeLong ? kFBL_Nullable : 0), true));
  static const struct {
    const char* name;
    u8 type;
    const char* text;
  } kCalculated[] = {{"CL", kTypeLong, "L * 2 + IF(B > 0, B, -B)"},
                     {"CMd", kTypeMedium, "CL - S"},
                     {"CD", kTypeDouble, "SQRT(ABS(D)) / CL"}};
  std::vector<FBL_BaseField*> calculated;
  for (const auto& c : kCalculated) {
    FBL_BaseField* f = NewNumericField(c.type, c.name, kFBL_Nullable);
    f->SetMethod(c.text, false, false);
    calculated.push_back(p.Add(f, true));
  }
  auto* s = p.Add(new TextFieldDouble("Str", kTypeString, 20), false);
  auto* t = p.Add(new TextFieldDouble("Txt", kTypeText, 0), false);
  auto* date = p.Add(new BF_DATE("Dt", kFBL_Nullable), true);
  auto* time = p.Add(new BF_TIME("Tm", kFBL_Nullable), true);
  auto* both = p.Add(new BF_DateTime("DtTm", kFBL_Nullable), true);
  // These two fields keep their records in a vector, entry 0 for record 1, so the loop below puts
  // nothing into them. The 5000 characters exceed the longest cut that Run asks for, 4000.
  s->mRecords = {std::string("abc"), std::string(20, 'z'), std::nullopt};
  t->mRecords = {std::string("Hello World"), std::string(), std::string(5000, 'x')};
  // Per record: an ordinary value, an extreme or zero one, NULL (a date-time: zero).
  const i32 dates[] = {static_cast<i32>(FBL_PackDate(2000, 2, 29)), static_cast<i32>(FBL_PackDate(-5, 13, 31))};
  const u32 times[] = {FBL_PackTime(23, 59, 59), FBL_PackTime(0, 0, 0)};
  p.table.CreateAll();
  for (u32 r = 1; r <= kRecords; ++r) {
    for (FBL_BaseField* f : stored) {
      const double v = NumberOf(f->GetType(), r);
      switch (f->GetType()) {
        case kTypeByte: static_cast<BF_BYTE*>(f)->Put(static_cast<u8>(v)); break;
        case kTypeShort: static_cast<BF_SHORT*>(f)->Put(r == 2 ? INT16_MIN : static_cast<i16>(v)); break;
        // The conditional also keeps NumberOf's -1 away from the unsigned casts in record 2, since
        // converting a negative double to an unsigned type is undefined.
        case kTypeUShort: static_cast<BF_USHORT*>(f)->Put(r == 2 ? UINT16_MAX : static_cast<u16>(v)); break;
        // -8388608 is -2^23 and 16777215 below is 2^24 - 1, the ends of the signed and unsigned
        // 24-bit ranges.
        case kTypeMedium: static_cast<BF_Medium*>(f)->Put(r == 2 ? -8388608 : static_cast<i32>(v)); break;
        case kTypeUMedium: static_cast<BF_UMedium*>(f)->Put(static_cast<u32>(r == 2 ? 16777215 : v)); break;
        case kTypeLong:
          if (r == 3)
            f->SetBlank();
          else
            static_cast<BF_LONG*>(f)->Put(r == 2 ? INT32_MIN : static_cast<i32>(v));
          break;
        case kTypeULong: static_cast<BF_ULONG*>(f)->Put(r == 2 ? UINT32_MAX : static_cast<u32>(v)); break;
        case kTypeLLong: static_cast<BF_LLong*>(f)->Put(r == 2 ? INT64_MIN : static_cast<i64>(v)); break;
        case kTypeULLong: static_cast<BF_ULLong*>(f)->Put(r == 2 ? UINT64_MAX : static_cast<u64>(v)); break;
        case kTypeFloat: static_cast<BF_FLOAT*>(f)->Put(r == 2 ? -3.4e38f : static_cast<float>(v)); break;
        default:
          static_cast<BF_DOUBLE*>(f)->Put(r == 2 ? std::numeric_limits<double>::quiet_NaN() : v);
          break;
      }
    }
    // DtTm is NULL in record 2, where Dt and Tm have values, and zero in record 3, where they are
    // NULL, so a text that mixes them meets a NULL on either side.
    if (r == 3) {
      date->SetBlank();
      time->SetBlank();
      both->Put(0);
    } else {
      date->Put(dates[r - 1]);
      time->Put(times[r - 1]);
      if (r == 1)
        both->Put(FBL_PackDateTime(FBL_PackDate(9999, 12, 31), FBL_PackTime(1, 2, 3)));
      else
        both->SetBlank();
    }
    p.table.AddRecord(true);
  }
  // CMd and CD name CL, so compiling waits until every field is in place. In record 1, L, B and S
  // are 7 and D is 2.5: CL is 7 * 2 + 7 = 21, CMd is 21 - 7 = 14 and CD is about 0.075.
  for (FBL_BaseField* f : calculated) f->CompileMethod();
}

MethodTextFuzzWorld::~MethodTextFuzzWorld() {
  // Runs before mParts is released, while the table and its fields still exist; TestTable's own
  // destructor closes nothing.
  if (mParts) mParts->table.CloseAll();
}

bool MethodTextFuzzWorld::Run(const u8* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  // strnlen stops at size, so the input needs no NUL of its own, and the copy supplies the
  // terminator the parser reads up to. The bytes "L", NUL, "+1" give the text "L".
  std::string text(bytes, strnlen(bytes, size));
  std::unique_ptr<OBL_Item> tree;
  try {
    OBL_CaclculationParser parser(&mParts->object);
    tree.reset(parser.Parse(&text[0]));
  } catch (const xOBL_ParserError& e) {
    if (e.GetErrorCode() < 604 || e.GetErrorCode() > 619) Fault(text, "error " + std::to_string(e.GetErrorCode()));
    // An offset equal to the size is accepted: it points at the terminator, just behind the last
    // character.
    if (e.GetOffset() > text.size()) Fault(text, "error offset past the text");
    return false;
  } catch (const xFBL_Exception& e) {
    Fault(text, "the parse threw " + std::to_string(e.GetErrorCode()));
  } catch (const std::exception& e) {
    Fault(text, std::string("the parse threw ") + e.what());
  }
  if (!tree) return false;
  try {
    // Record 0 stands for the current record, which earlier loads may have moved, so its results
    // can differ from run to run. That does no harm here, as values are not compared.
    for (u32 r = 0; r <= kRecords; ++r) {
      tree->long_val(r);
      tree->llong_val(r);
      tree->double_val(r);
      for (u32 room : {0u, 1u, 2u, 9u, 300u}) {
        constexpr char kGuard = '\x5A';
        // With a room of 2 the buffer has 18 bytes: the returned end must be byte 0 or 1 and hold
        // NUL, and bytes 2 to 17 must keep the guard. With a room of 0 the end is ignored and all
        // 16 bytes must stay untouched.
        std::vector<char> buffer(room + 16, kGuard);
        char* end = tree->str_val(r, buffer.data(), room);
        if (room && (end < buffer.data() || end >= buffer.data() + room || *end != '\0'))
          Fault(text, "buffer form ends outside its room of " + std::to_string(room));
        for (size_t i = room; i < buffer.size(); ++i)
          if (buffer[i] != kGuard) Fault(text, "buffer form wrote past its room of " + std::to_string(room));
      }
      for (u32 most : {0u, 5u, 4000u}) {
        std::unique_ptr<FBL_String> s(tree->str_val(r, most));
        // A null string is accepted as a result; only a string that exists is measured.
        if (s && s->GetLength() > most) Fault(text, "string form longer than " + std::to_string(most));
      }
      tree->LengthFor(r);
    }
    tree->IsDirty();
    for (const auto& f : mParts->fields) tree->DependOn(f.get());
  } catch (const std::logic_error&) {
    // Fault's exception is also a std::exception, so without this rethrow the last handler would
    // wrap its message a second time.
    throw;
  } catch (const xFBL_Exception& e) {
    // Items throw nothing of their own; a room that cannot be had is 311.
    if (e.GetErrorCode() != ERR_NOT_ENOUGH_RAM) Fault(text, "the tree threw " + std::to_string(e.GetErrorCode()));
  } catch (const std::exception& e) {
    Fault(text, std::string("the tree threw ") + e.what());
  }
  // Also reached after a tolerated ERR_NOT_ENOUGH_RAM, which ends the remaining requests early:
  // true says that there was a tree, not that every request was made.
  return true;
}

// The array is static, so the caller frees nothing and the pointers stay valid. Not every name has
// a field: a and c have none, while b finds B because names ignore case.
const char* const* MethodTextSeeds(size_t& count) {
  static const char* const kSeeds[] = {
      "L * 2 + IF(B > 0, B, -B)", "a OR b AND NOT c = 1", "(D + 1.5e3) / (S - US) % 7 << 2 >> 1",
      "L IS NOT NULL AND Str IS NULL", "Str = 'abc' OR Txt < 'x' OR Str <> Txt", "[CL] * 3 - CMd + CD",
      "ABS(SIGN(SQRT(SQUARE(POW(D, 2)))))", "CEILING(FLOOR(ROUND(D, 2) + TRUNCATE(F, -1)))",
      "LOG10(LOG(EXP(RADIANS(SIN(COS(TAN(ASIN(ACOS(ATAN(SINH(COSH(TANH(D)))))))))))))",
      "UPPER(LOWER(LTRIM(RTRIM(TRIM(SPACE(3))))))", "REVERSE(LEFT(Str, 2)) + RIGHT(Txt, 3)",
      "REPEAT(HEAD(Str, NOT 'ab'), 3) + TAIL(Txt, 'H')", "SUBSTR(Txt, 2, 3) + SUBSTR(Str, 4)",
      "LPAD(Str, 30, '*') + RPAD(Txt, 2, '-') + REPLACE(Txt, 'l', 'LL')", "INSERT(Str, 2, 1, 'XY')",
      "CONCAT(Str, Txt, L, D, Dt, Tm, DtTm)", "LENGTH(Txt) + LOCATE('o', Txt, 2) + STRSPN(Str, 'ab')",
      "STRCSPN(Txt, 'W') + LENGTH(DECODE(ENCODE(Txt, 'key'), 'key'))",
      "YEAR(Dt) + MONTH(DtTm) + DAYOFMONTH('02/29/2000') + DAYOFYEAR(Dt) + QUARTER(Dt)",
      "HOUR(Tm) + MINUTE(DtTm) + SECOND('12:34:56') + TIME_TO_SEC(Tm) + TO_DAYS(Dt)",
      "WEEKDAY(Dt) + DAYOFWEEK(DtTm) + WEEK(Dt) + WEEK(Dt, 1)",
      "PERIOD_ADD(199912, L) + PERIOD_DIFF(UL, 200001)", "FROM_DAYS(TO_DAYS(Dt)) + SEC_TO_TIME(LL)",
      "IFNULL(L, ULL) + IF(Str, Txt, Dt)", "RecID + recid * 2", "-(-(-L))", "'it\\'s' + \"x\"",
      "LL / 0 + L % 0 + D / 0", "UMd * Md - ULL + LL", "1.2.3 + .5 + 1e308 * 10",
  };
  count = sizeof kSeeds / sizeof kSeeds[0];
  return kSeeds;
}
