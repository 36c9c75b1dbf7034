// Random trees built by hand over constants, numeric, String and Text fields,
// comparisons and the logical items: the buffer form with every size from 1 to the
// text's length + 2 stays in its room (ASan; a guard byte past it) and ends at its NUL
// with the start of the whole text; it agrees with the string form where nothing is
// cut; IsDirty and DependOn answer as a model of the tree's fields says.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/bf_numeric.h"
#include "tests/support/field_fixture.h"
#include "tests/support/item_trees.h"
#include "tests/support/text_field_double.h"

namespace {

class TreeMaker {
 public:
  explicit TreeMaker(u32 seed) : mRandom(seed) {
    mNumbers.emplace_back(NewNumericField(kTypeLong, "L", kFBL_Nullable));
    mNumbers.emplace_back(NewNumericField(kTypeDouble, "D", kFBL_Nullable));
    mNumbers.emplace_back(NewNumericField(kTypeULLong, "U", kFBL_Nullable));
    mTexts.emplace_back(new TextFieldDouble("S", kTypeString, 8));
    mTexts.emplace_back(new TextFieldDouble("W", kTypeString, 30));
    mTexts.emplace_back(new TextFieldDouble("T", kTypeText, 0));
    for (auto& f : mNumbers) mFields.push_back(f.get());
    for (auto& f : mTexts) mFields.push_back(f.get());
  }

  // New values (some NULL) and changed flags for every field.
  void Shuffle() {
    const char* numbers[] = {"0", "1", "-7", "123456789", "2.5", "-1e300", "nan", "18446744073709551615"};
    for (auto& f : mNumbers) {
      if (Pick(5) == 0)
        f->SetBlank();
      else
        f->SetString(numbers[Pick(std::size(numbers))]);
      f->SetChanged(Pick(3) == 0);
    }
    for (auto& f : mTexts) {
      if (Pick(5) == 0) {
        f->Put(std::nullopt);
      } else {
        std::string s(Pick(40), 'a');
        for (char& c : s) c = static_cast<char>(" aZ9\xE9~"[Pick(6)]);
        f->Put(s);
      }
      f->SetChanged(Pick(3) == 0);
    }
  }

  // A tree of at most depth levels; used receives the fields its leaves read.
  OBL_Item* Make(int depth, std::set<FBL_BaseField*>& used) {
    const u32 kind = depth <= 0 ? Pick(3) : Pick(10);
    switch (kind) {
      case 0: {
        const double values[] = {0, 1, -2.5, 1e20, 123456789, std::nan("")};
        return Num(values[Pick(std::size(values))]);
      }
      case 1: {
        const char* texts[] = {"", "a", "Zz", "0x10", "  12", "\xE9t\xE9", "long text of some size"};
        return Txt(texts[Pick(std::size(texts))]);
      }
      case 2: {
        FBL_BaseField* f = mFields[Pick(mFields.size())];
        used.insert(f);
        return FieldItem(f);
      }
      case 3:
      case 4: {
        const OBL_SQLtoken ops[] = {kSQL_Equal,     kSQL_NotEqual, kSQL_Less,
                                    kSQL_LessEqual, kSQL_Greater,  kSQL_GreaterEqual};
        OBL_Item* left = Make(depth - 1, used);
        return Cmp(left, ops[Pick(6)], Make(depth - 1, used));
      }
      case 5: {
        OBL_Item* a = Make(depth - 1, used);
        OBL_Item* b = Make(depth - 1, used);
        return Pick(2) ? And({a, b, Make(depth - 1, used)}) : Or({a, b});
      }
      case 6:
        return Not(Make(depth - 1, used));
      case 7:
        return Pick(2) ? IsNull(Make(depth - 1, used)) : IsNotNull(Make(depth - 1, used));
      case 8:
        // A function item of no result type (a double comparison operand; NULL).
        return new OBL_Item_Func(Make(depth - 1, used));
      default:
        return Make(0, used);
    }
  }

  u32 Pick(size_t n) { return static_cast<u32>(mRandom() % n); }

  std::vector<FBL_BaseField*> mFields;

 private:
  std::mt19937 mRandom;
  std::vector<std::unique_ptr<FBL_BaseField>> mNumbers;
  std::vector<std::unique_ptr<TextFieldDouble>> mTexts;
};

TEST(ItemTrees, TheBufferFormStaysInItsRoomAndAgreesWithTheStringForm) {
  TreeMaker maker(3502);
  for (int n = 0; n < 400; ++n) {
    std::set<FBL_BaseField*> used;
    std::unique_ptr<OBL_Item> tree(maker.Make(4, used));
    ASSERT_NE(tree, nullptr);
    for (int round = 0; round < 3; ++round) {
      maker.Shuffle();
      SCOPED_TRACE("tree " + std::to_string(n) + " round " + std::to_string(round));
      std::unique_ptr<FBL_String> whole(tree->str_val(0, 0xFFFFFFFFu));
      const bool wholeNull = tree->mIsNull != 0;
      const std::string text = whole ? std::string(whole->c_str(), whole->GetLength()) : std::string();
      const u32 length = static_cast<u32>(text.size());
      for (u32 size = 1; size <= length + 2; ++size) {
        std::unique_ptr<char[]> room(new char[size + 1]);
        std::memset(room.get(), '#', size);
        room[size] = '\xA5';
        char* end = tree->str_val(0, room.get(), size);
        ASSERT_EQ(room[size], '\xA5') << "past the room of " << size;
        ASSERT_GE(end, room.get());
        ASSERT_LT(end, room.get() + size);
        ASSERT_EQ(*end, '\0');
        const size_t written = static_cast<size_t>(end - room.get());
        EXPECT_EQ(std::strlen(room.get()), written);
        EXPECT_EQ(written, std::min<size_t>(length, size - 1));
        EXPECT_EQ(std::string(room.get(), written), text.substr(0, written));
        // Where nothing is cut the two forms agree, NULL flag included, except that the
        // Text item's buffer form never reports NULL.
        if (size > length && dynamic_cast<OBL_Item_TextField*>(tree.get()) == nullptr) {
          EXPECT_EQ(tree->mIsNull != 0, wholeNull);
        }
      }
      // The model: dirty when a field it reads changed; depends on exactly those.
      bool dirty = false;
      for (FBL_BaseField* f : used) dirty = dirty || f->IsChanged();
      EXPECT_EQ(tree->IsDirty(), dirty);
      for (FBL_BaseField* f : maker.mFields) EXPECT_EQ(tree->DependOn(f), used.count(f) == 1);
    }
  }
}

}  // namespace
