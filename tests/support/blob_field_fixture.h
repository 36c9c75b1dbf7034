// A BLOB field's surroundings for one test (FieldFixture's database, table and base
// object), with the values of blob_values.h: the whole value read through the read that
// reports failures, and the check that the field's BLOB file holds exactly the given
// chains (and its deleted chain) and passes the field's diagnosis.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "kernel/bf_blob.h"
#include "storage/fbl_blob_file.h"
#include "storage/fbl_byte_order.h"
#include "storage/fbl_embedded_file.h"
#include "tests/support/blob_check.h"
#include "tests/support/blob_values.h"
#include "tests/support/field_fixture.h"

class BlobFieldFixture : public FieldFixture {
 protected:
  // A BLOB field made with the flags and segment, adopted and connected.
  BF_BLOB* AddBlob(u16 flags = 0, u32 segment = BF_BLOB::kDefaultSegment) {
    auto* f = new BF_BLOB("Data", flags);
    f->SetSegmentSize(segment, false);
    return Adopt(f);
  }

  static std::string Whole(const BF_BLOB* f) {
    std::string s(f->GetDataSize(), '\0');
    f->LoadBLOBData(&s[0], static_cast<u32>(s.size()), 0);
    return s;
  }

  // Writes a reference into a record's slot of the column, behind the field's back.
  void PutSlot(BF_BLOB* f, u32 record, u32 reference) {
    u8 word[4];
    FBL_StoreU32(word, reference, Swapped());
    f->GetValueFile()->SetPosition(u64(record - 1) * 4);
    f->GetValueFile()->Write(reinterpret_cast<const char*>(word), 4);
  }

  // The chains the live records name, read from the column.
  std::set<u32> LiveChains(BF_BLOB* f) {
    std::set<u32> chains;
    for (u32 r = 1; r <= mTable->GetMaxRecID(); ++r) {
      if (!mTable->GoToRecord(r)) continue;
      if (f->GetReference()) chains.insert(f->GetReference());
    }
    return chains;
  }

  // Every block of the BLOB file is in one of the chains or the deleted chain (or, when
  // the options allow, leaked), and the field's diagnosis finds nothing (not checked
  // when leaks are allowed).
  void ExpectChainsAre(BF_BLOB* f, const std::set<u32>& chains, const BLOBCheckOptions& options = {}) {
    std::string lines;
    for (const std::string& p : CheckBLOBFile(*f->GetBLOBFile(), chains, options)) lines += p + "\n";
    EXPECT_EQ(lines, "");
    // Leaked blocks are orphans to the diagnosis.
    if (options.afterStop) return;
    FBL_String report;
    const bool sound = f->GetTable()->GetRecordCount() ? f->Diagnose_ForNotEmptyTable(report, true)
                                                : f->Diagnose_ForEmptyTable(report, true);
    EXPECT_TRUE(sound) << report.c_str();
  }
};
