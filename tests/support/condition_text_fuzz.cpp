/*
 * Builds a small table once and runs condition texts against its fields, throwing as soon as a
 * search breaks the expected contract. The constructor fills the records, deletes one and keeps
 * the set of live ids; Run then sets the text on each field in turn, searches, and compares the
 * result with that set. A refused text must leave its condition in place, and an accepted one must
 * take it away. The fields live on between calls, so Run clears the condition itself after a
 * refusal.
 */
#include "tests/support/condition_text_fuzz.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/fbl_bit_set.h"
#include "foundation/fbl_date_format.h"
#include "foundation/fbl_errors.h"
#include "foundation/fbl_field_types.h"
#include "foundation/fbl_language.h"
#include "kernel/bf_bool.h"
#include "kernel/bf_date_time.h"
#include "kernel/bf_numeric.h"
#include "kernel/bf_string.h"
#include "tests/support/date_format_scope.h"
#include "tests/support/scratch_table.h"

namespace {

constexpr u32 kRecords = 6;
// Record 4 repeats the 5 of record 1 in the Long field, so a search for 5 that still returned the
// deleted record would show up.
constexpr u32 kDeleted = 4;

// The text with every byte outside printable ASCII as \xNN (NUL bytes included).
std::string Shown(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    // The backslash is escaped as well, so one that stands in the text cannot be taken for the
    // start of an escape.
    const u8 b = static_cast<u8>(c);
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      shown += c;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      shown += hex;
    }
  }
  return shown;
}

[[noreturn]] void Fault(const FBL_BaseField& field, const std::string& text, const std::string& what) {
  throw std::logic_error(std::string("condition on ") + field.GetName().c_str() + " \"" + Shown(text) + "\": " + what);
}

}  // namespace

// Members are built in this order and destroyed in reverse: the language and date statics are set
// up before the table and its fields, and the date statics outlive them. The table member is just
// a shorter name for the one inside world.
struct ConditionTextFuzzWorld::Parts {
  struct Languages {
    Languages() { FBL_LanguageManager::InitStaticMembers(); }
  } languages;
  DateStaticDataScope dateStatics;
  ScratchTable world;
  TestTable& table = world.table;
  std::unique_ptr<FBL_BitSet> live;

  template <class F>
  F* Add(F* field) {
    world.Add(field, true, false);
    field->GetDescriptor()->mSysRecID = field->WriteSysItem();
    return field;
  }
};

ConditionTextFuzzWorld::ConditionTextFuzzWorld() : mParts(new Parts) {
  Parts& p = *mParts;
  // No field is Indexed yet: the first search builds each index from the live records.
  auto* l = p.Add(new BF_LONG("L", kFBL_Nullable));
  auto* d = p.Add(new BF_DOUBLE("D", 0));
  auto* s = p.Add(new BF_STRING("S", 12, kFBL_Nullable));
  auto* w = p.Add(new BF_STRING("W", 24, kFBL_ByWords));
  auto* date = p.Add(new BF_DATE("Dt", kFBL_Nullable));
  auto* b = p.Add(new BF_BOOL("B", 0));
  p.table.CreateAll();
  const std::optional<i32> longs[kRecords] = {5, INT32_MIN, std::nullopt, 5, 0, INT32_MAX};
  const double doubles[kRecords] = {2.5, -1e300, 0, std::numeric_limits<double>::infinity(), 1e-5, 7};
  const std::optional<const char*> strings[kRecords] = {"Smith",          "Sm",          std::nullopt, "",
                                                        "\xE9t\xE9 NULL", "and 'x' <= y"};
  const char* const words[kRecords] = {"red fox", "the red red", "", "  ", "x\xB5\xFF z", "AND OR NOT"};
  const std::optional<i32> dates[kRecords] = {
      static_cast<i32>(FBL_PackDate(2000, 2, 29)),  std::nullopt,
      static_cast<i32>(FBL_PackDate(1, 1, 1)),      0,
      static_cast<i32>(FBL_PackDate(9999, 12, 31)), static_cast<i32>(FBL_PackDate(2000, 2, 29))};
  for (u32 r = 1; r <= kRecords; ++r) {
    const u32 i = r - 1;
    if (longs[i])
      l->Put(*longs[i]);
    else
      l->SetBlank();
    d->Put(doubles[i]);
    if (strings[i])
      *s = *strings[i];
    else
      s->SetBlank();
    *w = words[i];
    if (dates[i])
      date->Put(*dates[i]);
    else
      date->SetBlank();
    // Odd records are true: 1, 3 and 5 stay, while deleting record 4 leaves 2 and 6 as the false
    // ones.
    b->Put(r % 2 == 1);
    p.table.AddRecord(false);
  }
  if (!p.table.GoToRecord(kDeleted)) throw std::logic_error("no record to delete");
  p.table.DeleteRecord(false);
  // Taken after the deletion, so it holds 1, 2, 3, 5 and 6.
  p.live.reset(p.table.SelectAllRecords());
}

ConditionTextFuzzWorld::~ConditionTextFuzzWorld() {
  // The table is closed while its fields still exist; they go with mParts afterwards.
  if (mParts) mParts->table.CloseAll();
}

ConditionTextFuzzWorld::Outcome ConditionTextFuzzWorld::Run(const u8* data, size_t size) {
  // A condition is a text: it ends at the first NUL.
  const char* bytes = reinterpret_cast<const char*>(data);
  // The length is bounded by size because the input need not contain a NUL. The bytes 5, NUL, A
  // give the text 5.
  const std::string text(bytes, strnlen(bytes, size));
  const FBL_BitSet& live = *mParts->live;
  Outcome outcome;
  for (const auto& owned : mParts->world.fields) {
    FBL_BaseField& field = *owned;
    field.SetCondition(new FBL_String(text.data(), static_cast<u32>(text.size())));
    std::unique_ptr<FBL_BitSet> found;
    try {
      found.reset(field.MakeSearch());
    } catch (const xFBL_Exception& e) {
      const i32 code = e.GetErrorCode();
      // A String field's "==" hands its value to the pattern search, which refuses a
      // pattern that does not compile.
      const bool pattern = code == ERR_PARSER && field.GetType() == kTypeString;
      // Fault throws from inside this handler, and the std::exception handler below does not catch
      // what its sibling throws, so the message arrives unchanged.
      if (code != ERR_NEED_VALUE && code != ERR_NEED_LEFT_BOUND && code != ERR_NEED_RIGHT_BOUND && !pattern)
        Fault(field, text, "error " + std::to_string(code));
      const FBL_String* kept = field.GetCondition();
      // Built with the stored length, so a condition that was cut or extended is noticed too.
      if (!kept || std::string(kept->c_str(), kept->GetLength()) != text)
        Fault(field, text, "the condition did not stay after error " + std::to_string(code));
      field.SetCondition(nullptr);
      ++outcome.errors;
      continue;
    } catch (const std::exception& e) {
      Fault(field, text, std::string("the search threw ") + e.what());
    }
    if (field.GetCondition()) Fault(field, text, "the condition stayed after a search");
    // No set is an allowed answer, counted neither as a set nor as an error.
    if (!found) continue;
    ++outcome.sets;
    // Ids start at 1. The bound is tested before Include, so live is not asked about an id above
    // its own maximum.
    for (u32 r = 1; r <= found->GetMaxValue(); ++r)
      if (found->Include(r) && (r > live.GetMaxValue() || !live.Include(r)))
        Fault(field, text, "record " + std::to_string(r) + " found, which is not live");
  }
  return outcome;
}

const char* const* ConditionTextSeeds(size_t& count) {
  static const char* const kSeeds[] = {
      "5",
      "= 5",
      "'Smith'",
      "Sm",
      "= 'Sm'",
      "> 5 AND <= 9",
      "> 5 <= 9",
      ">= -3 AND < 4",
      "< 5",
      "<= 2000-02-29",
      "NULL",
      "= NULL",
      "NOT NULL",
      "not 5",
      "NOT 'red'",
      "= 1 OR = 2 AND = 2",
      "= 5 Or = 7",
      "OR 5",
      "= 3 OR",
      "> 2 AND <= 6 OR NULL",
      "\t>\n5\r AND\f<= 9 ",
      "(5)",
      "= 5 (OR = 7)",
      "== 'S.*'",
      "== 5 OR = 7",
      "'it\\'s'",
      "'unclosed",
      "AND 5",
      "> 5 AND = 3",
      "=",
      "> AND",
      "<> 5",
      ",x",
      "1e308",
      "-0.0",
      "02/29/2000",
      "> '\xE9' AND < '\xFF'",
      "true",
      "= false OR 1",
  };
  count = sizeof kSeeds / sizeof kSeeds[0];
  return kSeeds;
}
