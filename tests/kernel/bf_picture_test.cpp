// The picture field in containers of each byte order, plain and Compressed: the stored
// bytes of pictures of any format and of JPEG pictures (golden, in the file's order),
// reading them back whole, into a caller's buffer and across reopening; JPEG pictures
// compressed from images and decompressed again (djpeg as the judge), streams that other
// writers stored, and stored values that lie about their length.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/fbl_errors.h"
#include "kernel/bf_picture.h"
#include "kernel/fbl_jpeg.h"
#include "kernel/fbl_table.h"
#include "platform/memory_info.h"
#include "platform/result_codes.h"
#include "storage/fbl_byte_order.h"
#include "tests/support/blob_field_fixture.h"
#include "tests/support/error_of.h"
#include "tests/support/jpeg_tools.h"

namespace {

using std::string;
using Bytes = std::vector<u8>;

string Text(const Bytes& b) { return string(b.begin(), b.end()); }

class PictureTest : public BlobFieldFixture {
 protected:
  BF_Picture* AddPicture(u16 flags = 0) { return Adopt(new BF_Picture("Photo", flags)); }

  // The 8-byte header in the file's order.
  string Header(u32 format, u32 length) const {
    string h(8, '\0');
    FBL_StoreU32(&h[0], format, Swapped());
    FBL_StoreU32(&h[4], length, Swapped());
    return h;
  }

  // The picture through a buffer of its own.
  static string Picture(BF_Picture* f, u16& format) {
    u32 length = 0;
    std::unique_ptr<char[]> data(f->GetPicture(length, format, nullptr));
    return string(data.get(), length);
  }

  // Each case runs on a plain and on a Compressed field, and again after reopening.
  template <class Step, class Check>
  void OnBothKinds(Step step, Check check) {
    for (u16 flags : {u16(0), u16(kFBL_Compressed)}) {
      SCOPED_TRACE(flags ? "compressed" : "plain");
      BF_Picture* f = AddPicture(flags);
      mTable->CreateAll();
      step(f);
      for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round ? "reopened" : "written");
        check(f);
        ExpectChainsAre(f, LiveChains(f));
        if (round == 0) {
          mTable->CloseAll();
          ReopenWorld();
          f = AddPicture(flags);
          mTable->OpenAll();
        }
      }
      mTable->ThrowOut();
      ReopenWorld();
    }
  }
};

// Each picture is one value of header and data; GetPicture gives format, length and data.
TEST_P(PictureTest, PutPictureStoresTheHeaderAndDataAsOneValue) {
  const struct {
    u16 format;
    string data;
  } cases[] = {{5, "abc"}, {0xFFFF, string(3000, 'p')}, {1, ""}};
  OnBothKinds(
      [&](BF_Picture* f) {
        EXPECT_EQ(f->GetDefaultQuality(), 50);
        EXPECT_EQ(f->GetType(), kTypePicture);
        for (const auto& c : cases) {
          f->PutPicture(c.format, c.data.data(), static_cast<u32>(c.data.size()));
          mTable->AddRecord(false);
        }
        f->PutPicture(9, nullptr, 4);
        EXPECT_TRUE(f->IsNull());
        mTable->AddRecord(false);
      },
      [&](BF_Picture* f) {
        for (u32 r = 1; r <= std::size(cases); ++r) {
          SCOPED_TRACE(r);
          const auto& c = cases[r - 1];
          ASSERT_TRUE(mTable->GoToRecord(r));
          EXPECT_EQ(Whole(f), Header(c.format, static_cast<u32>(c.data.size())) + c.data);
          u16 format = 0;
          EXPECT_EQ(Picture(f, format), c.data);
          EXPECT_EQ(format, c.format);
        }
        ASSERT_TRUE(mTable->GoToRecord(std::size(cases) + 1));
        u16 format = 7;
        EXPECT_EQ(Picture(f, format), "");
        EXPECT_EQ(format, 0);
        EXPECT_EQ(f->ReadFromJPG(), nullptr);
      });
}

// The big-endian file of the example: 00 00 00 05, 00 00 00 03, then the bytes.
TEST_P(PictureTest, TheHeaderFollowsTheFilesByteOrder) {
  BF_Picture* f = AddPicture();
  mTable->CreateAll();
  f->PutPicture(5, "abc", 3);
  const bool big = FBL_RecordedByteOrder(Order()) == kFBL_BigEndianOrder;
  EXPECT_EQ(Whole(f), big ? string("\0\0\0\5\0\0\0\3abc", 11) : string("\5\0\0\0\3\0\0\0abc", 11));
  mTable->CloseAll();
}

// A caller's buffer holds length bytes; a JPEG picture comes from its first FF D8 on.
TEST_P(PictureTest, GetPictureFillsACallersBufferAndFindsTheJPEGStream) {
  BF_Picture* f = AddPicture();
  mTable->CreateAll();
  const string stream = "\xFF\xD8\xFF\xE0 rest of it \xFF\xD9";
  const string twelve = "twelve bytes";
  f->PutPicture(kFBL_PictureJPEG, (twelve + stream).data(), static_cast<u32>(twelve.size() + stream.size()));
  u16 format = 0;
  EXPECT_EQ(Picture(f, format), stream);
  EXPECT_EQ(format, kFBL_PictureJPEG);

  string buffer(stream.size() + twelve.size() - 1, '-');
  u32 length = static_cast<u32>(buffer.size());
  EXPECT_EQ(ErrorOf([&] { f->GetPicture(length, format, &buffer[0]); }), kFBL_BadParameter);
  EXPECT_EQ(buffer, string(buffer.size(), '-'));
  buffer.push_back('-');
  length = static_cast<u32>(buffer.size());
  EXPECT_EQ(f->GetPicture(length, format, &buffer[0]), &buffer[0]);
  EXPECT_EQ(buffer.substr(0, length), stream);

  f->PutPicture(kFBL_PictureJPEG, twelve.data(), static_cast<u32>(twelve.size()));
  EXPECT_EQ(Picture(f, format), "");
  f->PutPicture(5, twelve.data(), static_cast<u32>(twelve.size()));
  EXPECT_EQ(Picture(f, format), twelve);
  mTable->CloseAll();
}

// Values that other writers (or damage) left: a length past the value is -39 for both
// readers, before a buffer is made for it; a header cut short reads as zeros.
TEST_P(PictureTest, StoredLengthsThatPassTheValueAreRefused) {
  BF_Picture* f = AddPicture();
  mTable->CreateAll();
  const struct {
    string value;
    i32 error;
    u16 format;
    u32 length;
  } cases[] = {
      {Header(20, 0xFFFFFFF0u), kFBL_EndOfFile, 0, 0},
      {Header(5, 0xFFFFFFFFu) + "abcd", kFBL_EndOfFile, 0, 0},
      {Header(20, 5) + "abcd", kFBL_EndOfFile, 0, 0},
      {Header(5, 4) + "abcd", 0, 5, 4},
      {Header(0x10005, 2) + "ab", 0, 5, 2},  // the format is the low 16 bits
      {Header(20, 0).substr(0, 5), 0, 20, 0},
      {"", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.value));
    f->WriteBLOBData(c.value.data(), static_cast<u32>(c.value.size()), 0);
    u32 length = 0;
    u16 format = 0;
    char* data = nullptr;
    EXPECT_EQ(ErrorOf([&] { data = f->GetPicture(length, format, nullptr); }), c.error);
    delete[] data;
    EXPECT_EQ(format, c.format);
    EXPECT_EQ(length, c.length);
    if (c.error) {
      EXPECT_EQ(ErrorOf([&] { f->ReadFromJPG(); }), c.error);
    }
  }
  mTable->CloseAll();
}

class JPEGPictureTest : public PictureTest {
 protected:
  // What FBL_JPEGCompress gives for image at quality.
  static Bytes Stream(const FBL_Image& image, u16 quality) {
    Bytes out;
    EXPECT_EQ(FBL_JPEGCompress(image, quality, 0, out), FBL_JPEGResult::kOk);
    return out;
  }
  // The stored value of a JPEG picture of image: header, head, stream.
  string StoredJPEG(const FBL_Image& image, u16 quality) const {
    const Bytes stream = Stream(image, quality);
    const u32 n = static_cast<u32>(10 + stream.size());
    const Bytes head = {u8(n >> 8), u8(n), 0, 0, 0, 0, u8(image.height >> 8), u8(image.height), u8(image.width >> 8),
                        u8(image.width)};
    return Header(kFBL_PictureJPEG, n) + Text(head) + Text(stream);
  }
};

// Images stored at quality 90 read back close to themselves, as djpeg reads the stream.
TEST_P(JPEGPictureTest, WriteAsJPGStoresTheHeadAndStreamThatReadBack) {
  const FBL_Image images[] = {SmoothTestImage(64, 48, 3), SmoothTestImage(33, 20, 1)};
  OnBothKinds(
      [&](BF_Picture* f) {
        for (const FBL_Image& image : images) {
          EXPECT_TRUE(f->WriteAsJPG(&image, 90, 0));
          mTable->AddRecord(false);
        }
      },
      [&](BF_Picture* f) {
        for (u32 r = 1; r <= std::size(images); ++r) {
          SCOPED_TRACE(r);
          const FBL_Image& image = images[r - 1];
          ASSERT_TRUE(mTable->GoToRecord(r));
          const string stored = StoredJPEG(image, 90);
          EXPECT_EQ(Whole(f), stored);
          std::unique_ptr<FBL_Image> read = f->ReadFromJPG();
          ASSERT_NE(read, nullptr);
          const FBL_Image judged = DjpegImage(Bytes(stored.begin() + 18, stored.end()));
          EXPECT_EQ(read->width, image.width);
          EXPECT_EQ(read->components, image.components);
          EXPECT_TRUE(read->rows == judged.rows);
          EXPECT_GE(Psnr(image, *read), 30.0);
          u16 format = 0;
          EXPECT_EQ(Picture(f, format), stored.substr(18));
        }
      });
}

// Quality above 100 is the default; what cannot be stored leaves the value as it was.
TEST_P(JPEGPictureTest, WriteAsJPGRefusesWhatItCannotStore) {
  BF_Picture* f = AddPicture();
  mTable->CreateAll();
  const FBL_Image image = SmoothTestImage(40, 30, 3);
  ASSERT_TRUE(f->WriteAsJPG(&image, 200, 0));
  EXPECT_EQ(Whole(f), StoredJPEG(image, BF_Picture::kDefaultQuality));
  const string kept = Whole(f);
  const u32 data = static_cast<u32>(kept.size() - 8);

  FBL_Image twoComponents = image;
  twoComponents.components = 2;
  const struct {
    const char* name;
    const FBL_Image* image;
    u32 size;
  } refused[] = {{"no image", nullptr, 0},
                 {"two components", &twoComponents, 0},
                 {"one byte short", &image, data - 1},
                 {"the head only", &image, 10}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(f->WriteAsJPG(c.image, 50, c.size));
    EXPECT_EQ(Whole(f), kept);
  }
  if (GetAvailableMemory() < 0xFFFFFFFFu) {
    EXPECT_FALSE(f->WriteAsJPG(&image, 50, 0xFFFFFFFFu));
  }
  EXPECT_TRUE(f->WriteAsJPG(&image, 50, data));
  EXPECT_EQ(Whole(f), kept);
  mTable->CloseAll();
}

// Streams stored by other writers, with or without a head and with bytes around them,
// read as djpeg reads them; what the header scan refuses gives null.
TEST_P(JPEGPictureTest, ReadFromJPGTakesWhatTheScanTakes) {
  BF_Picture* f = AddPicture();
  mTable->CreateAll();
  const FBL_Image image = SmoothTestImage(30, 22, 3);
  const string grey = Text(CjpegStream(image, "-grayscale -restart 1"));
  const FBL_Image judged = DjpegImage(Bytes(grey.begin(), grey.end()));
  for (const string& data : {grey, "leading bytes" + grey + "\xFF\xD9 and trailing"}) {
    f->PutPicture(kFBL_PictureJPEG, data.data(), static_cast<u32>(data.size()));
    std::unique_ptr<FBL_Image> read = f->ReadFromJPG();
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->components, 1);
    EXPECT_TRUE(read->rows == judged.rows);
  }
  string jfif102 = Text(CjpegStream(image, ""));
  jfif102[SegmentOffset(Bytes(jfif102.begin(), jfif102.end()), 0xE0) + 10] = 2;
  const struct {
    const char* name;
    u16 format;
    string data;
  } refused[] = {{"progressive", kFBL_PictureJPEG, Text(CjpegStream(image, "-progressive"))},
                 {"JFIF 1.02", kFBL_PictureJPEG, jfif102},
                 {"another format", 5, grey},
                 {"no data", kFBL_PictureJPEG, ""},
                 {"no end of image", kFBL_PictureJPEG, grey.substr(0, grey.size() - 2)}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    f->PutPicture(c.format, c.data.data(), static_cast<u32>(c.data.size()));
    EXPECT_EQ(f->ReadFromJPG(), nullptr);
  }
  f->WriteBLOBData(nullptr, 0, 0);
  EXPECT_EQ(f->ReadFromJPG(), nullptr);
  mTable->CloseAll();
}

INSTANTIATE_BYTE_ORDERS(PictureTest);
INSTANTIATE_BYTE_ORDERS(JPEGPictureTest);

}  // namespace
