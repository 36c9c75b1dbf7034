// OBL_FieldConstraints: one node of a parsed WHERE condition, built by the SQL layer and
// evaluated by the object layer's and the kernel's searches. An AND or OR node joins two
// subtrees; a leaf is one condition on one field (a comparison with the value text, LIKE,
// REGEX, IS [NOT] NULL, LEFT); an OR node that carries a value list is an IN list on its
// field, and an IN node carries the cursor of its sub-select.
//
// Ownership: a node owns its subtrees, its value text, its IN value list (and with it the
// values) and its sub-select cursor, and deletes them with itself; it does not own its
// parent, table or field. Evaluating a node changes and deletes nothing of it, so the
// same tree can be evaluated again. What travelled in one 32-bit word in older versions
// of the tree (the case flag or the LEFT length, the IN list, the cursor) has a typed
// member each here.
//
// Callers guarantee that the table and the field outlive the node's evaluations.
#pragma once

#include <memory>

#include "foundation/fbl_array.h"
#include "foundation/fbl_string.h"
#include "kernel/obl_sql_token.h"
#include "platform/types.h"

class FBL_BaseField;
class OBL_I_Cursor;
class OBL_Object;

class OBL_FieldConstraints {
 public:
  using ValueList = FBL_Array<FBL_String*>;

  // A leaf (or any node without subtrees) of operator op on field of table.
  OBL_FieldConstraints(OBL_SQLtoken op, OBL_Object* table, FBL_BaseField* field, const char* value);
  // An AND or OR node, which takes both subtrees (either may be null) and becomes their
  // parent.
  OBL_FieldConstraints(OBL_SQLtoken op, OBL_FieldConstraints* left, OBL_FieldConstraints* right);
  OBL_FieldConstraints(const OBL_FieldConstraints&) = delete;
  OBL_FieldConstraints& operator=(const OBL_FieldConstraints&) = delete;
  ~OBL_FieldConstraints();

  // Subtrees. Set takes the node (deleting the one it replaces) and becomes its parent;
  // Release hands the subtree over, without parent.
  OBL_FieldConstraints* GetLeft() const { return mLeft; }
  OBL_FieldConstraints* GetRight() const { return mRight; }
  OBL_FieldConstraints* GetParent() const { return mParent; }
  void SetLeft(OBL_FieldConstraints* node) { Adopt(mLeft, node); }
  void SetRight(OBL_FieldConstraints* node) { Adopt(mRight, node); }
  OBL_FieldConstraints* ReleaseLeft() { return Release(mLeft); }
  OBL_FieldConstraints* ReleaseRight() { return Release(mRight); }
  void SetParent(OBL_FieldConstraints* parent) { mParent = parent; }

  // The result is complemented within the table's records.
  bool IsNot() const { return mNot != 0; }
  void SetNot(bool isNot) { mNot = isNot ? 1 : 0; }
  OBL_SQLtoken GetOperator() const { return mOperator; }
  void SetOperator(OBL_SQLtoken op) { mOperator = op; }
  OBL_Object* GetTable() const { return mTable; }
  void SetTable(OBL_Object* table) { mTable = table; }
  FBL_BaseField* GetField() const { return mField; }
  void SetField(FBL_BaseField* field) { mField = field; }

  // The value as text: a literal without its quotes, a number as written, a LIKE or
  // REGEX pattern; empty for IS [NOT] NULL.
  const FBL_String& GetValue() const { return mValue; }
  FBL_String& GetValue() { return mValue; }
  void SetValue(const char* text) { mValue = text ? text : ""; }

  // LIKE and REGEX: non-zero for case-sensitive (0 after "NO_CASE"); LEFT: the length.
  u32 GetWord() const { return mWord; }
  void SetWord(u32 word) { mWord = word; }
  bool IsCaseSensitive() const { return mWord != 0; }

  // The values of an IN list (an OR node with a list), null for other nodes. The node
  // takes the list and the list its values.
  const ValueList* GetInList() const { return mInList.get(); }
  void SetInList(ValueList* list);
  bool IsInList() const { return mOperator == kSQL_Or && mInList != nullptr; }

  // The prepared cursor of an IN sub-select (operator kSQL_End), which the node takes.
  OBL_I_Cursor* GetSubSelect() const { return mSubSelect.get(); }
  void SetSubSelect(OBL_I_Cursor* cursor);

 private:
  void Adopt(OBL_FieldConstraints*& slot, OBL_FieldConstraints* node);
  static OBL_FieldConstraints* Release(OBL_FieldConstraints*& slot);

  OBL_FieldConstraints* mLeft = nullptr;
  OBL_FieldConstraints* mRight = nullptr;
  OBL_FieldConstraints* mParent = nullptr;
  u32 mNot = 0;
  OBL_SQLtoken mOperator = kSQL_None;
  OBL_Object* mTable = nullptr;
  FBL_BaseField* mField = nullptr;
  FBL_String mValue;
  u32 mWord = 0;
  std::unique_ptr<ValueList> mInList;
  std::unique_ptr<OBL_I_Cursor> mSubSelect;
};
