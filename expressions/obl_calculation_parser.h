// OBL_CaclculationParser: compiles the method text of a calculated field into an
// expression tree: a tokenizer and a recursive-descent parser with one rule per level of
// precedence (OR, AND, IS [NOT] NULL, comparisons, NOT, shifts, + -, * / %, primaries)
// and a table of built-in functions. Names that are not calls are the fields of the
// base object in whose scope the parser was made (FBL_BaseObjectServices::GetField).
//
// A parser compiles one text. Parse returns the root of a new tree that the caller
// owns, or null when the text yields none (an empty text, a name no field has). A text
// that does not parse throws xOBL_ParserError with the error code (604 syntax, 606
// NULL expected, 608 ")" expected, 618 "," expected, 619 too few arguments) and the
// byte offset just after the last token read; every item built for it is released.
//
// Method texts come from the schema on disk, so nothing in them may exhaust the stack:
// nesting (parentheses, unary minus, NOT, calls) deeper than 256 levels and a tree
// taller than 4,096 items fail with 604, as do a 65,536th AND or OR operand; a
// 65,536th argument fails with 608. Character classes come from the platform's fixed
// tables and numbers are read in the C locale, whatever the process's locale.
//
// OBL_RegisterCalculationParser makes the kernel compile method texts with this parser
// (start-up calls it once; tests that compile methods call it themselves).
#pragma once

#include <memory>
#include <vector>

#include "kernel/obl_sql_token.h"
#include "foundation/fbl_errors.h"
#include "foundation/fbl_string.h"
#include "kernel/obl_item.h"

class FBL_BaseObjectServices;

class OBL_CaclculationParser {
 public:
  // The deepest nesting, the tallest tree and the most operands of one AND or OR, or
  // arguments of one call.
  static constexpr u32 kMaxNesting = 256;
  static constexpr u32 kMaxHeight = 4096;
  static constexpr u32 kMaxOperands = 65535;

  explicit OBL_CaclculationParser(FBL_BaseObjectServices* scope);
  OBL_CaclculationParser(const OBL_CaclculationParser&) = delete;
  OBL_CaclculationParser& operator=(const OBL_CaclculationParser&) = delete;
  ~OBL_CaclculationParser();

  // A null text reads as an empty one.
  OBL_Item* Parse(char* text);

  FBL_BaseObjectServices* GetScope() const { return mScope; }

 private:
  // What a rule gives: its item (null: none) and the height of that item's tree.
  struct Tree {
    std::unique_ptr<OBL_Item> item;
    u32 height = 0;
  };
  // One more level of nesting for its scope; 604 past kMaxNesting.
  class Nest {
   public:
    explicit Nest(OBL_CaclculationParser& parser);
    ~Nest() { --mParser.mNesting; }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;

   private:
    OBL_CaclculationParser& mParser;
  };

  // Reads the next token into mToken (and its value into mValue) and returns it.
  OBL_SQLtoken get_token();
  // Each rule first reads a new token when next is true, and leaves the first token it
  // could not use as the current one.
  Tree expr(bool next) { return exprOr(next); }
  Tree exprOr(bool next);
  Tree exprAnd(bool next);
  Tree exprIs(bool next);
  Tree exprCmp(bool next);
  Tree exprNot(bool next);
  Tree exprShift(bool next);
  Tree exprPlusMinus(bool next);
  Tree exprMultDivMod(bool next);
  Tree prim(bool next);
  // The call of a function of that name (upper case), entered on "(" and left on the
  // token that ended the arguments; no item for a name that is no function.
  Tree function(const FBL_String& name);
  // Between min and max arguments into out; returns their count.
  u16 ExtractArguments(Tree* out, u16 min, u16 max);
  // Any number of arguments.
  void ExtractArguments(std::vector<Tree>& out);

  using Rule = Tree (OBL_CaclculationParser::*)(bool);
  // The first operand, or, when word follows it, one n-ary Logic item of it and the
  // operands that operand reads after each word.
  template <class Logic>
  Tree Chain(Tree first, OBL_SQLtoken word, Rule operand);
  // The left operand joined, left to right, with the operands that operand reads after
  // each binary operator from first to last (token codes).
  Tree Binary(Tree left, OBL_SQLtoken first, OBL_SQLtoken last, Rule operand);
  // The tree of an item over operands of those heights; 604 past kMaxHeight.
  Tree Over(OBL_Item* item, u32 height);
  // Throws code at the current position.
  [[noreturn]] void Fail(i32 code) const;

  FBL_BaseObjectServices* mScope;
  OBL_SQLtoken mToken = kSQL_None;
  // The value of the last name, number or text token, until a rule takes it.
  std::unique_ptr<OBL_Item> mValue;
  char* mStart = nullptr;
  char* mEnd = nullptr;
  char* mPos = nullptr;
  u32 mNesting = 0;
};

void OBL_RegisterCalculationParser();
