// A kernel field's surroundings for one test, over a container in the byte order the
// test runs with: a schema item table in memory, a database whose every role is that
// container, a table (id 7, kind 3) and a base object ("Things", id 7). Fields that
// the test adopts are owned by the fixture, given to the base object and connected.
// Also a hand-built expression item of fixed value for calculated fields.
#pragma once

#include <memory>
#include <vector>

#include "kernel/obl_item.h"
#include "tests/support/container_fixture.h"
#include "tests/support/schema_doubles.h"

// Gives one number for every record, or NULL.
class FixedItem : public OBL_Item {
 public:
  FixedItem(double value, bool isNull = false) : mValue(value), mNull(isNull) {}
  i32 long_val(u32) override {
    mIsNull = mNull;
    return static_cast<i32>(static_cast<i64>(mValue));
  }
  i64 llong_val(u32) override {
    mIsNull = mNull;
    return static_cast<i64>(mValue);
  }
  double double_val(u32) override {
    mIsNull = mNull;
    return mValue;
  }
  double mValue;
  bool mNull;
};

class FieldFixture : public ContainerWorldTest {
 protected:
  // Database, table and base object over the current container (no fields).
  void OpenWorld() override {
    mDb = std::make_unique<TestDataBase>(mFile.get(), &mStore);
    mTable = std::make_unique<TestTable>(mDb.get());
    mObject = std::make_unique<TestBaseObject>("Things", 7, mStore.CreateElement(0, -2));
  }
  void CloseWorld() override {
    mFields.clear();
    mTable.reset();
    mDb.reset();
    mObject.reset();
    EXPECT_EQ(TestIndex::sLive, 0u);
  }
  // Closes the table and everything, and opens the container again (no fields).
  void ReopenWorld() {
    mTable->CloseAll();
    CloseWorld();
    Reopen();
    OpenWorld();
  }

  // Takes the field, gives it to the base object and, when asked, connects it.
  template <class F>
  F* Adopt(F* field, bool connect = true) {
    mFields.emplace_back(field);
    mObject->Adopt(field);
    if (connect) field->ConnectToTable(mTable.get(), true, false);
    return field;
  }

  MemoryPropertyStore mStore;
  std::unique_ptr<TestDataBase> mDb;
  std::unique_ptr<TestTable> mTable;
  std::unique_ptr<TestBaseObject> mObject;
  std::vector<std::unique_ptr<FBL_BaseField>> mFields;
};
