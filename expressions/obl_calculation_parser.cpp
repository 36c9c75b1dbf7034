// Invariants kept here: every item built is owned by exactly one holder at any moment
// (a Tree, mValue, or its parent item), so an error thrown anywhere releases all of
// them; mNesting counts the nested constructs under way and never passes kMaxNesting;
// no tree passes kMaxHeight; the position never passes the end of the text.
#include "expressions/obl_calculation_parser.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "expressions/obl_item_const.h"
#include "expressions/obl_item_field.h"
#include "expressions/obl_item_func_cmp.h"
#include "expressions/obl_item_func_date.h"
#include "expressions/obl_item_func_encode.h"
#include "expressions/obl_item_func_math.h"
#include "expressions/obl_item_func_measure.h"
#include "expressions/obl_item_func_oper.h"
#include "expressions/obl_item_func_string.h"
#include "foundation/fbl_number_text.h"
#include "foundation/fbl_scanners.h"
#include "kernel/fbl_method_parser.h"
#include "kernel/fbl_object_services.h"
#include "platform/char_classes.h"

namespace {

// ---- the function table ----------------------------------------------------------

using Arg = std::unique_ptr<OBL_Item>;

// How a function reads its arguments: one expression with no separator looked at, a
// bounded list, or any number (CONCAT).
enum class ArgForm { kOne, kBounded, kAny };

// One row of the table that function() works from. Only kBounded rows have min and max read; kOne
// rows parse a single expression, and the kAny row (CONCAT) builds its item in function() itself,
// so its make is null.
struct Function {
  const char* name;
  ArgForm form;
  u16 min;
  u16 max;
  // The item over count arguments (each may be null), which it takes over.
  OBL_Item* (*make)(Arg* args, u16 count);
};

template <class T>
OBL_Item* Make1(Arg* a, u16) {
  return new T(a[0].release());
}
// The count is ignored: rows that use this directly have min equal to max, so ExtractArguments has
// already made sure of both arguments. Either may still be null, as in "IFNULL(1,)".
template <class T>
OBL_Item* Make2(Arg* a, u16) {
  OBL_Item* x = a[0].release();
  return new T(x, a[1].release());
}
template <class T>
OBL_Item* Make3(Arg* a, u16) {
  OBL_Item* x = a[0].release();
  OBL_Item* y = a[1].release();
  return new T(x, y, a[2].release());
}
// The count picks the constructor, so SUBSTR(s, 2) goes to the two-argument one and SUBSTR(s, 2,
// 5) to the three-argument one. The row's bounds of 2 and 3 leave no other count.
template <class T>
OBL_Item* Make2Or3(Arg* a, u16 n) {
  return n == 3 ? Make3<T>(a, n) : Make2<T>(a, n);
}
OBL_Item* MakeInsert(Arg* a, u16) {
  OBL_Item* s = a[0].release();
  OBL_Item* pos = a[1].release();
  OBL_Item* n = a[2].release();
  return new OBL_Item_Func_Insert(s, pos, n, a[3].release());
}
template <class T>
OBL_Item* Make1Or2(Arg* a, u16 n) {
  return n == 2 ? Make2<T>(a, n) : Make1<T>(a, n);
}
template <bool sundayFirst>
OBL_Item* MakeWeekDay(Arg* a, u16) {
  return new OBL_Item_Func_WeekDay(a[0].release(), sundayFirst);
}
// ROUND and TRUNCATE share one item class and differ only in mTruncate, set after construction.
// The static_cast holds because Make1Or2 is instantiated with that very class.
template <u32 truncate>
OBL_Item* MakeRound(Arg* a, u16 n) {
  auto* round = static_cast<OBL_Item_Func_Round*>(Make1Or2<OBL_Item_Func_Round>(a, n));
  round->mTruncate = truncate;
  return round;
}
// HEAD(s, NOT set) is HEAD(s, set) with the invert flag: the NOT item is dropped.
template <class T>
OBL_Item* MakeHeadTail(Arg* a, u16) {
  bool invert = false;
  // A missing second argument is null, and dynamic_cast of null gives null, so it passes through
  // unchanged. Parentheses leave no item of their own, so HEAD(s, (NOT 'ab')) inverts as well.
  if (auto* negation = dynamic_cast<OBL_Item_Func_Cmp_Not*>(a[1].get())) {
    // ReleaseArg runs before reset deletes the NOT item, so the set is already out of its parent
    // when the parent goes.
    a[1].reset(negation->ReleaseArg(0));
    invert = true;
  }
  OBL_Item* s = a[0].release();
  return new T(s, a[1].release(), invert);
}

// Upper-case names, in no particular order (the parser looks a name up once per call).
const Function kFunctions[] = {
    {"IF", ArgForm::kBounded, 3, 3, Make3<OBL_Item_Func_If>},
    {"IFNULL", ArgForm::kBounded, 2, 2, Make2<OBL_Item_Func_IfNull>},
    {"ABS", ArgForm::kOne, 1, 1, Make1<OBL_Item_Func_Abs>},
    {"SIGN", ArgForm::kOne, 1, 1, Make1<OBL_Item_Func_Sign>},
    {"SQRT", ArgForm::kOne, 1, 1, Make1<OBL_Item_Func_Sqrt>},
    {"SQUARE", ArgForm::kOne, 1, 1, Make1<OBL_Item_Func_Square>},
    {"POW", ArgForm::kBounded, 2, 2, Make2<OBL_Item_Func_Pow>},
    {"CEILING", ArgForm::kOne, 1, 1, Make1<OBL_Item_Func_Ceil>},
    {"FLOOR", ArgForm::kOne, 1, 1, Make1<OBL_Item_Func_Floor>},
    {"ROUND", ArgForm::kBounded, 1, 2, MakeRound<0>},
    {"TRUNCATE", ArgForm::kBounded, 1, 2, MakeRound<1>},
    {"LOG10", ArgForm::kOne, 1, 1, Make1<OBL_Item_Func_Log>},
    {"LOG", ArgForm::kOne, 1, 1, Make1<OBL_Item_Func_Ln>},
    {"EXP", ArgForm::kOne, 1, 1, Make1<OBL_Item_Func_Exp>},
    {"RADIANS", ArgForm::kOne, 1, 1, Make1<OBL_Item_Func_Radians>},
    {"SIN", ArgForm::kOne, 1, 1, Make1<OBL_Item_Func_Sin>},
    {"COS", ArgForm::kOne, 1, 1, Make1<OBL_Item_Func_Cos>},
    {"TAN", ArgForm::kOne, 1, 1, Make1<OBL_Item_Func_Tan>},
    {"ASIN", ArgForm::kOne, 1, 1, Make1<OBL_Item_Func_ASin>},
    {"ACOS", ArgForm::kOne, 1, 1, Make1<OBL_Item_Func_ACos>},
    {"ATAN", ArgForm::kOne, 1, 1, Make1<OBL_Item_Func_ATan>},
    {"SINH", ArgForm::kOne, 1, 1, Make1<OBL_Item_Func_Sinh>},
    {"COSH", ArgForm::kOne, 1, 1, Make1<OBL_Item_Func_Cosh>},
    {"TANH", ArgForm::kOne, 1, 1, Make1<OBL_Item_Func_Tanh>},
    {"UPPER", ArgForm::kOne, 1, 1, Make1<OBL_Item_Func_Upper>},
    {"LOWER", ArgForm::kOne, 1, 1, Make1<OBL_Item_Func_Lower>},
    {"LTRIM", ArgForm::kOne, 1, 1, Make1<OBL_Item_Func_LTrim>},
    {"RTRIM", ArgForm::kOne, 1, 1, Make1<OBL_Item_Func_RTrim>},
    {"TRIM", ArgForm::kOne, 1, 1, Make1<OBL_Item_Func_Trim>},
    {"SPACE", ArgForm::kOne, 1, 1, Make1<OBL_Item_Func_Space>},
    {"REVERSE", ArgForm::kOne, 1, 1, Make1<OBL_Item_Func_Reverse>},
    {"LEFT", ArgForm::kBounded, 2, 2, Make2<OBL_Item_Func_Left>},
    {"RIGHT", ArgForm::kBounded, 2, 2, Make2<OBL_Item_Func_Right>},
    {"REPEAT", ArgForm::kBounded, 2, 2, Make2<OBL_Item_Func_Repeat>},
    {"HEAD", ArgForm::kBounded, 2, 2, MakeHeadTail<OBL_Item_Func_Head>},
    {"TAIL", ArgForm::kBounded, 2, 2, MakeHeadTail<OBL_Item_Func_Tail>},
    {"SUBSTR", ArgForm::kBounded, 2, 3, Make2Or3<OBL_Item_Func_SubStr>},
    {"LPAD", ArgForm::kBounded, 3, 3, Make3<OBL_Item_Func_LPad>},
    {"RPAD", ArgForm::kBounded, 3, 3, Make3<OBL_Item_Func_RPad>},
    {"REPLACE", ArgForm::kBounded, 3, 3, Make3<OBL_Item_Func_Replace>},
    {"INSERT", ArgForm::kBounded, 4, 4, MakeInsert},
    {"CONCAT", ArgForm::kAny, 0, 0, nullptr},
    {"LENGTH", ArgForm::kOne, 1, 1, Make1<OBL_Item_Func_Length>},
    {"LOCATE", ArgForm::kBounded, 2, 3, Make2Or3<OBL_Item_Func_Locate>},
    {"STRSPN", ArgForm::kBounded, 2, 2, Make2<OBL_Item_Func_StrSpn>},
    {"STRCSPN", ArgForm::kBounded, 2, 2, Make2<OBL_Item_Func_StrcSpn>},
    {"ENCODE", ArgForm::kBounded, 2, 2, Make2<OBL_Item_Func_Encode>},
    {"DECODE", ArgForm::kBounded, 2, 2, Make2<OBL_Item_Func_Decode>},
    {"YEAR", ArgForm::kOne, 1, 1, Make1<OBL_Item_Func_Year>},
    {"MONTH", ArgForm::kOne, 1, 1, Make1<OBL_Item_Func_Month>},
    {"DAYOFMONTH", ArgForm::kOne, 1, 1, Make1<OBL_Item_Func_DayOfMonth>},
    {"DAYOFYEAR", ArgForm::kOne, 1, 1, Make1<OBL_Item_Func_DayOfYear>},
    {"HOUR", ArgForm::kOne, 1, 1, Make1<OBL_Item_Func_Hour>},
    {"MINUTE", ArgForm::kOne, 1, 1, Make1<OBL_Item_Func_Minute>},
    {"SECOND", ArgForm::kOne, 1, 1, Make1<OBL_Item_Func_Second>},
    {"QUARTER", ArgForm::kOne, 1, 1, Make1<OBL_Item_Func_Quarter>},
    {"TO_DAYS", ArgForm::kOne, 1, 1, Make1<OBL_Item_Func_To_Days>},
    {"TIME_TO_SEC", ArgForm::kOne, 1, 1, Make1<OBL_Item_Func_Time_To_Sek>},
    {"WEEKDAY", ArgForm::kOne, 1, 1, MakeWeekDay<false>},
    {"DAYOFWEEK", ArgForm::kOne, 1, 1, MakeWeekDay<true>},
    {"WEEK", ArgForm::kBounded, 1, 2, Make1Or2<OBL_Item_Func_Week>},
    {"PERIOD_ADD", ArgForm::kBounded, 2, 2, Make2<OBL_Item_Func_Period_Add>},
    {"PERIOD_DIFF", ArgForm::kBounded, 2, 2, Make2<OBL_Item_Func_Period_Diff>},
    {"FROM_DAYS", ArgForm::kOne, 1, 1, Make1<OBL_Item_Func_From_Days>},
    {"SEC_TO_TIME", ArgForm::kOne, 1, 1, Make1<OBL_Item_Func_Sec_To_Time>},
};

// Compares an upper-cased copy, so calls match in any case. An unknown name gives null; function()
// then returns an empty tree with "(" still the current token, and prim reports 608.
const Function* FindFunction(const FBL_String& name) {
  FBL_String upper(name);
  upper.MakeUpper();
  for (const Function& f : kFunctions)
    if (std::strcmp(f.name, upper.c_str()) == 0) return &f;
  return nullptr;
}

// ---- tokens -------------------------------------------------------------------------

bool IsDigit(const char* p, const char* end) { return p < end && IsDigitChar(static_cast<u8>(*p)); }

// The keyword a name spells (in any case), or kSQL_Name.
OBL_SQLtoken KeywordOf(const FBL_String& name) {
  static const struct {
    const char* word;
    OBL_SQLtoken token;
  } kKeywords[] = {{"AND", kSQL_And}, {"OR", kSQL_Or}, {"NOT", kSQL_Not}, {"NULL", kSQL_Null}, {"IS", kSQL_Is}};
  // The longest keyword has four letters, so a longer name needs no comparison.
  if (name.GetLength() > 4) return kSQL_Name;
  for (const auto& k : kKeywords)
    if (FBL_String::CompareNoCase(name.c_str(), k.word, 0xFFFFFFFFu) == 0) return k.token;
  return kSQL_Name;
}

// Relies on the comparison tokens standing together in the enumeration, from kSQL_Equal to
// kSQL_NotEqual; a token inserted between them would be taken for a comparison.
bool IsComparison(OBL_SQLtoken t) { return t >= kSQL_Equal && t <= kSQL_NotEqual; }

// The item of a binary operator from "<<" to "%" over its operands.
OBL_Item* NewOperator(OBL_SQLtoken op, OBL_Item* left, OBL_Item* right) {
  // Binary passes only tokens from the ranges its callers name, so the default case is reached by
  // kSQL_Mod. Operands may be null when a side is missing or names no field.
  switch (op) {
    case kSQL_ShiftLeft: return new OBL_Item_Func_ShiftLeft(left, right);
    case kSQL_ShiftRight: return new OBL_Item_Func_ShiftRight(left, right);
    case kSQL_Plus: return new OBL_Item_Func_Plus(left, right);
    case kSQL_Minus: return new OBL_Item_Func_Minus(left, right);
    case kSQL_Mult: return new OBL_Item_Func_Mult(left, right);
    case kSQL_Div: return new OBL_Item_Func_Div(left, right);
    default: return new OBL_Item_Func_Mod(left, right);
  }
}

// The parser of the kernel: one parser per text, over the field's base object.
class CalculationParserService : public FBL_MethodParser {
 public:
  // A new parser for each call keeps position, nesting and pending value from carrying over
  // between texts. The caller takes over the returned item.
  OBL_Item* Parse(FBL_BaseObjectServices* scope, char* text) override {
    OBL_CaclculationParser parser(scope);
    return parser.Parse(text);
  }
};

CalculationParserService gService;

}  // namespace

// ---- the parser ---------------------------------------------------------------------

OBL_CaclculationParser::OBL_CaclculationParser(FBL_BaseObjectServices* scope) : mScope(scope) {}

OBL_CaclculationParser::~OBL_CaclculationParser() = default;

OBL_CaclculationParser::Nest::Nest(OBL_CaclculationParser& parser) : mParser(parser) {
  // A constructor that throws never has its destructor run, so the count is taken back here before
  // failing. Parentheses, function calls, unary minus and NOT each hold one Nest, which bounds the
  // depth of the recursion.
  if (++mParser.mNesting > kMaxNesting) {
    --mParser.mNesting;
    mParser.Fail(604);
  }
}

// Resets all state, parses from the loosest rule and hands the root item to the caller. The result
// is null when there is no expression, as with an empty text or a lone name that is no field.
OBL_Item* OBL_CaclculationParser::Parse(char* text) {
  static char kEmptyText[] = "";
  mStart = text ? text : kEmptyText;
  mEnd = mStart + std::strlen(mStart);
  mPos = mStart;
  mToken = kSQL_None;
  mValue.reset();
  mNesting = 0;
  Tree tree = exprOr(true);
  // The rules read one token ahead, so the last token read may have left a value that no tree
  // took.
  mValue.reset();
  return tree.item.release();
}

// The offset is that of the reading position, which normally lies just behind the current token,
// not at its start.
void OBL_CaclculationParser::Fail(i32 code) const {
  throw xOBL_ParserError(code, static_cast<u32>(mPos - mStart));
}

// Puts a new item on top of its operands, given the height of the tallest. The item goes into the
// tree before the check, so a failure releases it with everything below. Leaves have height 1, so
// "1 + 2" has height 2. Long chains such as 1 + 1 + 1 gain height without any nesting, which is
// why height has a limit of its own.
OBL_CaclculationParser::Tree OBL_CaclculationParser::Over(OBL_Item* item, u32 height) {
  Tree tree;
  tree.item.reset(item);
  tree.height = height + 1;
  if (tree.height > kMaxHeight) Fail(604);
  return tree;
}

// Reads one token into mToken. mValue belongs to that token alone: a string item for a text or a
// name, a number item for a number, null for the rest. It is dropped at the next call, so a rule
// that wants it must take it first. At the end of the text each further call gives kSQL_End again.
OBL_SQLtoken OBL_CaclculationParser::get_token() {
  mValue.reset();
  while (mPos < mEnd && IsSpaceChar(static_cast<u8>(*mPos))) ++mPos;
  if (mPos >= mEnd) return mToken = kSQL_End;
  const char c = *mPos;
  if (c == '\'') {
    std::unique_ptr<FBL_String> literal(ExtractStringValue(mPos, mEnd));
    mValue.reset(new OBL_Item_Str(literal->c_str(), literal->GetLength()));
    return mToken = kSQL_Text;
  }
  if (IsDigitChar(static_cast<u8>(c)) || c == '.') {
    // The decimal form: digits, a point and digits, an exponent with digits.
    const char* p = mPos;
    while (IsDigit(p, mEnd)) ++p;
    if (p < mEnd && *p == '.') {
      ++p;
      while (IsDigit(p, mEnd)) ++p;
    }
    if (p < mEnd && (*p == 'e' || *p == 'E')) {
      // The exponent is looked at with a second pointer and taken only if a digit follows. "2e+3"
      // is 2000, while "2e" gives the number 2 and leaves "e" to start the next token.
      const char* q = p + 1;
      if (q < mEnd && (*q == '+' || *q == '-')) ++q;
      if (IsDigit(q, mEnd)) {
        while (IsDigit(q, mEnd)) ++q;
        p = q;
      }
    }
    // The digits are copied out so that the conversion gets a terminated string ending exactly
    // where the scan stopped.
    const double value = FBL_ParseDouble(std::string(static_cast<const char*>(mPos), p).c_str());
    // The token goes on over every digit and point ("1.2.3" is one token, 1.2).
    while (p < mEnd && (*p == '.' || IsDigitChar(static_cast<u8>(*p)))) ++p;
    mPos = const_cast<char*>(p);
    mValue.reset(new OBL_Item_Double(value));
    return mToken = kSQL_Number;
  }
  // The zero stands in for a missing second character, so looking ahead never reads past mEnd.
  const char after = mPos + 1 < mEnd ? mPos[1] : '\0';
  switch (c) {
    case '<':
      mPos += (after == '=' || after == '<' || after == '>') ? 2 : 1;
      return mToken = after == '=' ? kSQL_LessEqual
                      : after == '<' ? kSQL_ShiftLeft
                      : after == '>' ? kSQL_NotEqual
                                     : kSQL_Less;
    case '>':
      mPos += (after == '=' || after == '>') ? 2 : 1;
      return mToken = after == '=' ? kSQL_GreaterEqual : after == '>' ? kSQL_ShiftRight : kSQL_Greater;
    case '!':
      // Only "!=" means something; a lone "!" starts no token.
      if (after == '=') {
        mPos += 2;
        return mToken = kSQL_NotEqual;
      }
      // The character is still passed over, so scanning moves on. The token is a name with no
      // value, which prim answers with 604.
      ++mPos;
      return mToken = kSQL_Name;
    case '=': ++mPos; return mToken = kSQL_Equal;
    case ',': ++mPos; return mToken = kSQL_Comma;
    case '+': ++mPos; return mToken = kSQL_Plus;
    case '-': ++mPos; return mToken = kSQL_Minus;
    case '*': ++mPos; return mToken = kSQL_Mult;
    case '/': ++mPos; return mToken = kSQL_Div;
    case '%': ++mPos; return mToken = kSQL_Mod;
    case '(': ++mPos; return mToken = kSQL_Open;
    case ')': ++mPos; return mToken = kSQL_Close;
    default:
      break;
  }
  // A name cannot begin with a digit, since the number branch above has already taken those.
  if (IsWordChar(static_cast<u8>(c)) || c == '_' || c == '[') {
    const FBL_String name = ExtractName(mPos, mEnd);
    const OBL_SQLtoken keyword = KeywordOf(name);
    if (keyword != kSQL_Name) return mToken = keyword;
    mValue.reset(new OBL_Item_Str(name.c_str(), name.GetLength()));
    return mToken = kSQL_Name;
  }
  // A character that starts no token: a name without a value.
  ++mPos;
  return mToken = kSQL_Name;
}

// The rules run from loosest to tightest: OR, AND, IS, comparison, NOT, shift, plus and minus,
// multiplication, primary. With next true a rule first reads a token; with false it starts on the
// one already in mToken. On return mToken is the first token the rule did not use, and the rule
// above decides on it.
OBL_CaclculationParser::Tree OBL_CaclculationParser::exprOr(bool next) {
  return Chain<OBL_Item_Func_Cmp_Or>(exprAnd(next), kSQL_Or, &OBL_CaclculationParser::exprAnd);
}

OBL_CaclculationParser::Tree OBL_CaclculationParser::exprAnd(bool next) {
  return Chain<OBL_Item_Func_Cmp_And>(exprIs(next), kSQL_And, &OBL_CaclculationParser::exprIs);
}

// Gathers a whole run of the same word into one item: "a AND b AND c" becomes a single item with
// three operands, one level higher than its tallest operand. With no such word the first tree is
// returned untouched.
template <class Logic>
OBL_CaclculationParser::Tree OBL_CaclculationParser::Chain(Tree first, OBL_SQLtoken word, Rule operand) {
  if (mToken != word) return first;
  // The array owns its items while the chain is read, so an error in a later operand releases the
  // earlier ones.
  FBL_Array<OBL_Item*> operands(16, true);
  u32 height = first.height;
  operands.Append(first.item.release());
  while (mToken == word) {
    // Checked before the next operand is parsed, so the array never holds more than kMaxOperands.
    if (operands.GetCount() == kMaxOperands) Fail(604);
    Tree next = (this->*operand)(true);
    height = std::max(height, next.height);
    operands.Append(next.item.release());
  }
  auto* item = new Logic(&operands);
  // The new item owns the operands from here on; without this the array would delete them a second
  // time on leaving.
  operands.SetOwnsItems(false);
  return Over(item, height);
}

// Sits above comparison, so "a = b IS NULL" tests the result of a = b. Anything but NULL or NOT
// NULL after IS fails with 606.
OBL_CaclculationParser::Tree OBL_CaclculationParser::exprIs(bool next) {
  Tree tree = exprCmp(next);
  if (mToken != kSQL_Is) return tree;
  const bool negated = get_token() == kSQL_Not;
  if (negated) get_token();
  if (mToken != kSQL_Null) Fail(606);
  // Steps past NULL, so that the rule above finds the following token in mToken.
  get_token();
  OBL_Item* operand = tree.item.release();
  return Over(negated ? static_cast<OBL_Item*>(new OBL_Item_Func_Cmp_IsNotNull(operand))
                      : new OBL_Item_Func_Cmp_IsNull(operand),
              tree.height);
}

// Takes at most one comparison and does not loop. In "(1 < 2 < 3)" the second "<" stands where the
// closing parenthesis is expected, and prim fails with 608.
OBL_CaclculationParser::Tree OBL_CaclculationParser::exprCmp(bool next) {
  Tree left = exprNot(next);
  if (!IsComparison(mToken)) return left;
  const OBL_SQLtoken op = mToken;
  Tree right = exprNot(true);
  // A comparison needs both sides; the error names where it was found.
  if (!left.item || !right.item) Fail(604);
  const u32 height = std::max(left.height, right.height);
  OBL_Item* l = left.item.release();
  return Over(OBL_Item_Func_Cmp::New_Func_Cmp(l, right.item.release(), op), height);
}

// NOT binds tighter than comparison and looser than shift and arithmetic: "NOT a = b" is (NOT a) =
// b, while "NOT a + b" negates the sum.
OBL_CaclculationParser::Tree OBL_CaclculationParser::exprNot(bool next) {
  if (next) get_token();
  if (mToken == kSQL_Not) {
    Nest nest(*this);
    Tree operand = exprShift(true);
    return Over(new OBL_Item_Func_Cmp_Not(operand.item.release()), operand.height);
  }
  Tree tree = exprShift(false);
  // NOT after a complete operand ("a NOT b").
  if (mToken == kSQL_Not) Fail(604);
  return tree;
}

// Shift binds looser than plus, so "1 << 2 + 1" shifts by 3.
OBL_CaclculationParser::Tree OBL_CaclculationParser::exprShift(bool next) {
  return Binary(exprPlusMinus(next), kSQL_ShiftLeft, kSQL_ShiftRight, &OBL_CaclculationParser::exprPlusMinus);
}

OBL_CaclculationParser::Tree OBL_CaclculationParser::exprPlusMinus(bool next) {
  return Binary(exprMultDivMod(next), kSQL_Plus, kSQL_Minus, &OBL_CaclculationParser::exprMultDivMod);
}

OBL_CaclculationParser::Tree OBL_CaclculationParser::exprMultDivMod(bool next) {
  // The range from kSQL_Mult to kSQL_Mod also takes in kSQL_Div, so the three tokens must stay
  // neighbours in the enumeration.
  return Binary(prim(next), kSQL_Mult, kSQL_Mod, &OBL_CaclculationParser::prim);
}

OBL_CaclculationParser::Tree OBL_CaclculationParser::Binary(Tree left, OBL_SQLtoken first, OBL_SQLtoken last,
                                                            Rule operand) {
  // Each turn makes the tree so far the left operand of the next operator, which groups from the
  // left: "7 - 2 - 1" is (7 - 2) - 1. Every operator can therefore add a level, and Over stops the
  // chain at kMaxHeight.
  while (mToken >= first && mToken <= last) {
    const OBL_SQLtoken op = mToken;
    Tree right = (this->*operand)(true);
    const u32 height = std::max(left.height, right.height);
    left = Over(NewOperator(op, left.item.release(), right.item.release()), height);
  }
  return left;
}

// Reads one primary and the token after it. A token that cannot start a primary is left unread and
// gives an empty tree, which is how a left-out argument, as in "IF(a,,b)", becomes a null one.
OBL_CaclculationParser::Tree OBL_CaclculationParser::prim(bool next) {
  if (next) get_token();
  Tree tree;
  switch (mToken) {
    case kSQL_Minus: {
      Nest nest(*this);
      // Minus takes a single primary, so "-2 * 3" is (-2) * 3, and "--2" recurses once for each
      // sign.
      Tree operand = prim(true);
      return Over(new OBL_Item_Func_Neg(operand.item.release()), operand.height);
    }
    case kSQL_Open: {
      Nest nest(*this);
      tree = exprOr(true);
      if (mToken != kSQL_Close) Fail(608);
      get_token();
      return tree;
    }
    case kSQL_Number:
    case kSQL_Text:
      // Must come before get_token, which clears mValue.
      tree.item = std::move(mValue);
      tree.height = 1;
      get_token();
      return tree;
    case kSQL_Name: {
      // A character that starts no token where a primary is expected.
      if (!mValue) Fail(604);
      // A name token's value is built as a string item in get_token, so the cast holds. The text
      // is copied because the item is dropped before the next token is read.
      const FBL_String name = static_cast<OBL_Item_Str*>(mValue.get())->GetText();
      mValue.reset();
      // Only the following token tells a call from a field, so a field may bear a function's name,
      // and spaces may stand before the parenthesis.
      if (get_token() == kSQL_Open) {
        Nest nest(*this);
        tree = function(name);
        if (mToken != kSQL_Close) Fail(608);
        get_token();
        return tree;
      }
      // Without a scope, or for a name the scope does not know, the tree stays empty with height
      // 0. A comparison rejects such a side with 604; arithmetic passes it on as null.
      FBL_BaseField* field = mScope ? mScope->GetField(name.c_str()) : nullptr;
      tree.item.reset(field ? OBL_Item_Field::Factory(field) : nullptr);
      tree.height = tree.item ? 1 : 0;
      return tree;
    }
    default:
      return tree;
  }
}

// Starts with "(" as the current token and stops at the one after the arguments, leaving the check
// for ")" to prim. "ABS(1, 2)" thus fails there with 608: the single expression ends at the comma.
OBL_CaclculationParser::Tree OBL_CaclculationParser::function(const FBL_String& name) {
  const Function* f = FindFunction(name);
  if (!f) return Tree();
  u32 height = 0;
  if (f->form == ArgForm::kAny) {
    std::vector<Tree> args;
    ExtractArguments(args);
    FBL_Array<OBL_Item*> items(static_cast<u32>(args.size()), true);
    for (Tree& a : args) {
      height = std::max(height, a.height);
      items.Append(a.item.release());
    }
    auto* item = new OBL_Item_Func_Concat(&items);
    // As in Chain, ownership passes to the item once it is built, and the array must let go.
    items.SetOwnsItems(false);
    return Over(item, height);
  }
  // Four is the largest max in the table (INSERT). A row with more arguments needs both arrays
  // here enlarged, as ExtractArguments checks against the row's max and not against their size.
  Tree args[4];
  u16 count = 1;
  if (f->form == ArgForm::kOne)
    args[0] = exprOr(true);
  else
    count = ExtractArguments(args, f->min, f->max);
  Arg items[4];
  for (u16 i = 0; i < count; ++i) {
    height = std::max(height, args[i].height);
    items[i] = std::move(args[i].item);
  }
  return Over(f->make(items, count), height);
}

u16 OBL_CaclculationParser::ExtractArguments(Tree* out, u16 min, u16 max) {
  // The loop stores an argument before it compares counts, so a row that allows none has to be
  // turned away first.
  if (max == 0) Fail(608);
  u16 count = 0;
  for (;;) {
    out[count++] = exprOr(true);
    if (mToken == kSQL_Close) {
      // Too few arguments give 619, too many 608, and a token that is neither comma nor ")" gives
      // 618. ROUND(1.26, 1), with bounds 1 and 2, passes the comma at count 1 and returns 2.
      if (count < min) Fail(619);
      return count;
    }
    if (mToken != kSQL_Comma) Fail(618);
    // Tested before the next argument is parsed, so nothing is written past out[max - 1].
    if (count == max) Fail(608);
  }
}

void OBL_CaclculationParser::ExtractArguments(std::vector<Tree>& out) {
  // With nothing behind the "(" the list stays empty and prim reports the missing ")". "CONCAT()"
  // does enter the loop and yields one empty argument.
  if (mPos >= mEnd) return;
  for (;;) {
    out.push_back(exprOr(true));
    // Running out of text also ends the list, so "CONCAT(1, 2" fails in prim with 608, whereas the
    // bounded form reports 618 for the same slip.
    if (mPos >= mEnd || mToken == kSQL_Close) return;
    if (mToken != kSQL_Comma) Fail(618);
    if (out.size() == kMaxOperands) Fail(608);
  }
}

// Passes the address of a static object, so the pointer stays valid until the program exits and
// nobody has to delete it.
void OBL_RegisterCalculationParser() { FBL_SetMethodParser(&gService); }
