// A WHERE node owns what it holds (subtrees, IN list with its values, sub-select cursor)
// and nothing else; subtrees moved between nodes follow their new parent. Leaks and
// double deletes show under the sanitizers and in the cursor double's count.
#include <gtest/gtest.h>

#include <memory>

#include "kernel/obl_field_constraints.h"
#include "tests/support/cursor_double.h"

namespace {

OBL_FieldConstraints::ValueList* Values(std::initializer_list<const char*> texts) {
  auto* list = new OBL_FieldConstraints::ValueList(10, false);
  for (const char* t : texts) list->Append(new FBL_String(t));
  return list;
}

TEST(FieldConstraintsTest, ATreeDeletesItsSubtreesListsAndCursors) {
  {
    auto* in = new OBL_FieldConstraints(kSQL_Or, nullptr, nullptr, nullptr);
    // A list handed over without owning its values owns them in the node.
    in->SetInList(Values({"1", "2", "3"}));
    auto* sub = new OBL_FieldConstraints(kSQL_End, nullptr, nullptr, nullptr);
    sub->SetSubSelect(new TestCursor);
    sub->SetSubSelect(sub->GetSubSelect());  // the same cursor again is kept, not deleted
    auto* like = new OBL_FieldConstraints(kSQL_Like, nullptr, nullptr, "a%");
    like->SetWord(0);
    OBL_FieldConstraints root(kSQL_And, new OBL_FieldConstraints(kSQL_Or, in, sub), like);

    EXPECT_TRUE(in->IsInList());
    EXPECT_FALSE(root.GetLeft()->IsInList());
    EXPECT_EQ(in->GetInList()->GetCount(), 3u);
    EXPECT_STREQ(in->GetInList()->GetItem(2)->c_str(), "2");
    EXPECT_EQ(in->GetParent(), root.GetLeft());
    EXPECT_EQ(like->GetParent(), &root);
    EXPECT_FALSE(like->IsCaseSensitive());
    EXPECT_STREQ(like->GetValue().c_str(), "a%");
    EXPECT_EQ(TestCursor::sLive, 1u);
  }
  EXPECT_EQ(TestCursor::sLive, 0u);
}

TEST(FieldConstraintsTest, SubtreesMoveWithTheirOwnership) {
  OBL_FieldConstraints root(kSQL_And, new OBL_FieldConstraints(kSQL_Equal, nullptr, nullptr, "1"),
                            new OBL_FieldConstraints(kSQL_Link, nullptr, nullptr));
  // The parser drops an AND over a link placeholder: the other side takes its place.
  std::unique_ptr<OBL_FieldConstraints> kept(root.ReleaseLeft());
  EXPECT_EQ(kept->GetParent(), nullptr);
  EXPECT_EQ(root.GetLeft(), nullptr);
  root.SetRight(nullptr);  // deletes the placeholder
  OBL_FieldConstraints other(kSQL_Or, kept.release(), nullptr);
  EXPECT_EQ(other.GetLeft()->GetParent(), &other);
  EXPECT_STREQ(other.GetLeft()->GetValue().c_str(), "1");
  // A null value text is empty.
  OBL_FieldConstraints isNull(kSQL_Null, nullptr, nullptr, nullptr);
  EXPECT_EQ(isNull.GetValue().GetLength(), 0u);
}

}  // namespace
