// Invariants: a node's subtrees name it as their parent while it holds them; an IN list
// held by a node owns its values.
#include "kernel/obl_field_constraints.h"

#include "kernel/obl_i_table.h"

OBL_FieldConstraints::OBL_FieldConstraints(OBL_SQLtoken op, OBL_Object* table, FBL_BaseField* field,
                                           const char* value)
    : mOperator(op), mTable(table), mField(field) {
  SetValue(value);
}

OBL_FieldConstraints::OBL_FieldConstraints(OBL_SQLtoken op, OBL_FieldConstraints* left, OBL_FieldConstraints* right)
    : mOperator(op) {
  // Both slots are still null here, so Adopt deletes nothing and just makes this node the parent
  // of each non-null subtree.
  SetLeft(left);
  SetRight(right);
}

OBL_FieldConstraints::~OBL_FieldConstraints() {
  delete mLeft;
  delete mRight;
}

void OBL_FieldConstraints::Adopt(OBL_FieldConstraints*& slot, OBL_FieldConstraints* node) {
  // Without this return, setting the subtree already held would delete it and then keep the
  // dangling pointer.
  if (slot == node) return;
  delete slot;
  slot = node;
  if (node) node->mParent = this;
}

// The slot is cleared, so the destructor no longer deletes the node and the caller must.
OBL_FieldConstraints* OBL_FieldConstraints::Release(OBL_FieldConstraints*& slot) {
  OBL_FieldConstraints* node = slot;
  slot = nullptr;
  if (node) node->mParent = nullptr;
  return node;
}

void OBL_FieldConstraints::SetInList(ValueList* list) {
  // Resetting to the list already held would delete it while keeping its address.
  if (list == mInList.get()) return;
  if (list) list->SetOwnsItems(true);
  mInList.reset(list);
}

void OBL_FieldConstraints::SetSubSelect(OBL_I_Cursor* cursor) {
  if (cursor != mSubSelect.get()) mSubSelect.reset(cursor);
}
