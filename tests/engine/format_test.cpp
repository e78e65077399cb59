// Byte layouts: field encodings, headers and blocks round-trip and reject bad bytes
// with the file kind and offset.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/format/coding.h"
#include "engine/format/field_type.h"
#include "engine/format/header.h"
#include "engine/record_internal.h"

namespace engine::format {
namespace {

using Bytes = std::vector<uint8_t>;

// The stored integer is big-endian with its sign bit flipped, so negative values sort below
// positive ones as plain bytes. As a short, 1 is 0x0001 and becomes 80 01, while -1 is 0xFFFF and
// becomes 7F FF.
TEST(Coding, IntegersAndDoublesAsTheSheetsShowThem) {
  struct Case {
    int32_t v;
    Bytes b;
  };
  const Case shorts[] = {{1, {0x80, 0x01}}, {256, {0x81, 0x00}}, {0, {0x80, 0x00}}, {-1, {0x7F, 0xFF}}, {-2, {0x7F, 0xFE}}};
  for (const Case& c : shorts) {
    uint8_t b[2];
    PutMbe16(b, int16_t(c.v));
    EXPECT_EQ(Bytes(b, b + 2), c.b) << c.v;
    EXPECT_EQ(GetMbe16(b), c.v);
  }
  uint8_t l[4];
  PutMbe32(l, 333333333);
  EXPECT_EQ(Bytes(l, l + 4), (Bytes{0x93, 0xDE, 0x43, 0x55}));
  // A time of day is a count of milliseconds: 10 * 3600 * 1000 = 36000000 = 0x02255100, and the
  // flipped sign bit turns the leading 02 into 82.
  PutMbe32(l, 36000000);  // 10:00:00
  EXPECT_EQ(Bytes(l, l + 4), (Bytes{0x82, 0x25, 0x51, 0x00}));
  struct D {
    double v;
    Bytes b;
  };
  // A non-negative double has only its sign bit flipped, so 1.0 goes from 3F F0 to BF F0. A
  // negative one has every bit inverted, so -1.0 goes from BF F0 00.. to 40 0F FF... Flipping the
  // sign bit alone would sort negatives backwards, because a larger magnitude has larger bytes.
  const D doubles[] = {{1.0, {0xBF, 0xF0, 0, 0, 0, 0, 0, 0}},
                       {-1.0, {0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
                       {0.0, {0x80, 0, 0, 0, 0, 0, 0, 0}},
                       {100.0, {0xC0, 0x59, 0, 0, 0, 0, 0, 0}}};
  for (const D& c : doubles) {
    uint8_t b[8];
    PutMbeDouble(b, c.v);
    EXPECT_EQ(Bytes(b, b + 8), c.b) << c.v;
    EXPECT_EQ(GetMbeDouble(b), c.v);
  }
  uint8_t a[8], b[8];
  PutMbeDouble(a, -5.5);
  PutMbeDouble(b, 3.25);
  EXPECT_LT(std::memcmp(a, b, 8), 0);  // memcmp order is value order
}

TEST(Coding, DayNumbers) {
  // Day 1 is 1 January of year 1, counted with Gregorian leap years. For 1 January 100, the 99
  // years before it hold 99 * 365 + 24 = 36159 days, which makes it day 36160.
  EXPECT_EQ(DayFromYmd(1, 1, 1), 1);
  EXPECT_EQ(DayFromYmd(1996, 5, 4), 728783);
  EXPECT_EQ(DayFromYmd(100, 1, 1), 36160);
  EXPECT_EQ(DayFromYmd(2018, 1, 1), 0x000B3DB7);
  // The small values sit on boundaries: 59 and 60 are 28 February and 1 March of year 1, which has
  // no leap day, and 365 and 366 are the last day of year 1 and the first of year 2.
  for (int d : {1, 59, 60, 365, 366, 728783, 736695, 1000000}) {
    int y, m, dd;
    YmdFromDay(d, &y, &m, &dd);
    EXPECT_EQ(DayFromYmd(y, m, dd), d);
  }
}

TEST(Coding, Bcd) {
  struct Case {
    const char* text;
    int dec;
    Bytes head;  // byte 0
    Bytes tail;  // last bytes
    const char* back;
  };
  // Byte 0 is 0xC0 plus the number of decimals for a positive value and 0x40 plus it for a
  // negative one. The digits are packed two to a byte and right-aligned in the other 16 bytes, and
  // a negative value stores each digit's nibble inverted: 01 23 becomes FE DC. Surplus decimals
  // are rounded, so 2.005 at two decimals is stored as 2.01, and decoding pads to the decimals
  // asked for, so 0 comes back as 0.00.
  const Case cases[] = {
      {"1.23", 2, {0xC2}, {0x01, 0x23}, "1.23"},
      {"-1.23", 2, {0x42}, {0xFE, 0xDC}, "-1.23"},
      {"1", 0, {0xC0}, {0x00, 0x01}, "1"},
      {"-1", 0, {0x40}, {0xFF, 0xFE}, "-1"},
      {"0", 2, {0xC2}, {0x00, 0x00}, "0.00"},
      {"2.005", 2, {0xC2}, {0x02, 0x01}, "2.01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto e = EncodeBcd(c.text, c.dec);
    ASSERT_TRUE(e.has_value());
    const uint8_t* p = reinterpret_cast<const uint8_t*>(e->data());
    EXPECT_EQ(p[0], c.head[0]);
    EXPECT_EQ(Bytes(p + 15, p + 17), c.tail);
    EXPECT_EQ(DecodeBcd(p, c.dec), c.back);
  }
  EXPECT_FALSE(EncodeBcd("abc", 2).has_value());
  // Sixteen bytes hold 32 digits, so a 33-digit number is refused, as are 33 decimals on the next
  // line.
  EXPECT_FALSE(EncodeBcd("123456789012345678901234567890123", 0).has_value());
  EXPECT_FALSE(EncodeBcd("1", 33).has_value());
}

// Bit 6 of byte 0 is set in every non-blank BCD; a value without it is blank whatever
// the other bytes hold (Paradox software in the field stores 06 00 .. 00 for one).
TEST(Coding, BcdWithoutBit6IsBlank) {
  const FieldLayout f{FieldType::kBcd, 2, 0, 17};
  struct Case {
    Bytes bytes;
    const char* text;  // nullptr: blank
  };
  auto bcd = [](uint8_t head, uint8_t fill, uint8_t last) {
    Bytes b(17, fill);
    b[0] = head;
    b[16] = last;
    return b;
  };
  // The first five heads have bit 6 clear, whatever their sign bit or digits say. The last three
  // have it set, and the final one shows that a stored zero is a value, not a blank.
  const Case cases[] = {
      {bcd(0x06, 0x00, 0x00), nullptr},  // as the field table holds it
      {bcd(0x02, 0xFF, 0xFF), nullptr},  // would read as -99...9.99
      {bcd(0x82, 0x00, 0x23), nullptr},  // sign bit set, bit 6 clear
      {bcd(0x3F, 0x12, 0x34), nullptr},
      {bcd(0x00, 0x00, 0x00), nullptr},
      {bcd(0xC2, 0x00, 0x23), "0.23"},
      {bcd(0x42, 0xFF, 0xDC), "-0.23"},
      {bcd(0xC2, 0x00, 0x00), "0.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    Value v = DecodeValue(f, c.bytes.data(), nullptr);
    if (!c.text) {
      EXPECT_TRUE(v.IsBlank());
    } else {
      ASSERT_TRUE(v.Is<engine::Bcd>());
      EXPECT_EQ(v.AsBcd().text, c.text);
    }
  }
}

TEST(FieldTypes, SizesAndLevels) {
  EXPECT_EQ(RecordBytes(FieldType::kBcd, 2), 17);
  EXPECT_EQ(RecordBytes(FieldType::kAlpha, 255), 255);
  EXPECT_EQ(RecordBytes(FieldType::kAlpha, 0), 0);
  EXPECT_FALSE(IsValidSize(FieldType::kMemo, 10));
  EXPECT_TRUE(IsValidSize(FieldType::kGraphic, 10));
  EXPECT_EQ(MinLevelFor(FieldType::kMoney), 3);
  EXPECT_EQ(MinLevelFor(FieldType::kOle), 4);
  EXPECT_EQ(MinLevelFor(FieldType::kBytes), 5);
  EXPECT_EQ(FieldTypeName(FieldType::kFmtMemo), "FmtMemo");
  EXPECT_FALSE(FieldTypeFromCode(0x07).has_value());
}

// The record size must equal the sum of the field sizes, here 4 + 4 = 8, or Decode rejects the
// header.
FileHeader SampleDb(uint8_t version) {
  FileHeader h;
  h.kind = FileKind::kDb;
  h.fileVersion = version;
  h.recordSize = 8;
  h.fileType = kFileDbKeyed;
  h.numFields = 2;
  h.keyFields = 1;
  h.encryption1 = version >= 5 ? kEncryptionMarker : 0;
  h.fields = {{0x16, 4}, {0x04, 4}};
  h.fieldNames = {"ID", "LONG"};
  h.fieldNumbers = {1, 2};
  h.tableName = "long.db";
  h.sortOrderName = "ascii";
  h.hiFieldId = 3;
  h.codePage = 850;
  return h;
}

TEST(Header, OffsetsOfTheTail) {
  // fields/long.db: nf 2, T 79, S 8 -> field numbers at 0x87, sort-order name at 0x8B.
  Bytes b = SampleDb(kVersionLevel5).Encode();
  ASSERT_EQ(b.size(), 0x800u);
  // The word at 0x66 counts from 0x58, not from the start of the file, so 0x87 means file offset
  // 0xDF. The two field numbers take 2 bytes each, which puts the sort-order name at 0x8B.
  EXPECT_EQ(GetU16(b.data() + 0x66), 0x87);
  EXPECT_EQ(GetU16(b.data() + 0x6E), 0x8B);
  EXPECT_EQ(GetU16(b.data() + 0x58), 0x010B);
  // The header's used length ends just after the sort-order name: "ascii" and its terminating zero
  // are 6 bytes.
  EXPECT_EQ(GetU16(b.data() + 0x51), 0x58 + 0x8B + 6);
  Bytes l3 = SampleDb(kVersionLevel3).Encode();
  // Level 3.5: names, then six zero bytes, counted by realHeaderSize.
  EXPECT_EQ(GetU16(l3.data() + 0x51), 0x58 + 4 + 4 + 8 + 79 + 8 + 6);
  Bytes l7 = SampleDb(kVersionLevel7).Encode();
  // At level 7 the table name slot is 261 bytes instead of 79, so what follows it moves by 182.
  EXPECT_EQ(GetU16(l7.data() + 0x66), 0x87 + 261 - 79);
}

TEST(Header, RoundTripEveryKind) {
  for (uint8_t v : {kVersionLevel3, kVersionLevel4, kVersionLevel5, kVersionLevel7}) {
    SCOPED_TRACE(int(v));
    FileHeader h = SampleDb(v);
    // Below version 5 the sample drops the values that the comparisons expect to come back empty
    // or zero.
    if (v < 5) {
      h.fieldNumbers.clear();
      h.sortOrderName.clear();
      h.codePage = 0;
      h.hiFieldId = 0;
    }
    Bytes b = h.Encode();
    FileHeader d = FileHeader::Decode(b, FileKind::kDb, "DB");
    EXPECT_EQ(d.fields, h.fields);
    EXPECT_EQ(d.fieldNames, h.fieldNames);
    EXPECT_EQ(d.fieldNumbers, h.fieldNumbers);
    EXPECT_EQ(d.sortOrderName, h.sortOrderName);
    EXPECT_EQ(d.tableName, h.tableName);
    EXPECT_EQ(d.codePage, h.codePage);
    // Encoding the decoded header again and comparing bytes also covers the header fields not
    // compared one by one above.
    EXPECT_EQ(d.Encode(), b);
    FileHeader px;
    px.kind = FileKind::kPx;
    px.fileVersion = v;
    px.recordSize = 10;
    px.fileType = kFilePx;
    px.numFields = 1;
    px.fields = {{0x16, 4}};
    px.tableName = "long.PX";
    px.indexRoot = 1;
    Bytes pb = px.Encode();
    EXPECT_EQ(GetU16(pb.data() + 0x51), 0x58 + 2 + 4 + px.TableNameSlot());
    EXPECT_EQ(FileHeader::Decode(pb, FileKind::kPx, "PX").Encode(), pb);
  }
}

// A block's size word is (records - 1) * record size, little-endian after the two block
// numbers: an empty block holds minus one record's size.
TEST(Header, BlockSizeWordCountsRecords) {
  struct Case {
    int records, recordSize;
    uint8_t lo, hi;
  };
  // Three records of 20 give 2 * 20 = 0x28, and 100 of 300 give 99 * 300 = 0x7404. An empty block
  // gives -20, stored as EC FF, so the word has to be read as signed to tell no records from one,
  // which is stored as 0.
  const Case cases[] = {{1, 20, 0x00, 0x00}, {3, 20, 0x28, 0x00}, {0, 20, 0xEC, 0xFF}, {100, 300, 0x04, 0x74}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    BlockHeader b{7, 5, 0};
    b.SetRecords(c.records, c.recordSize);
    uint8_t bytes[kBlockHeaderSize] = {};
    b.Encode(bytes);
    EXPECT_THAT(bytes, ::testing::ElementsAre(7, 0, 5, 0, c.lo, c.hi));
    EXPECT_EQ(BlockHeader::Decode(bytes).Records(c.recordSize), c.records);
  }
}

TEST(Header, DamageGivesKindAndOffset) {
  Bytes good = SampleDb(kVersionLevel5).Encode();
  struct Case {
    const char* id;
    size_t offset;
    uint8_t value;
    size_t truncate;
    std::string message;
  };
  // Each case damages a fresh copy of a valid header: a nonzero truncate cuts it to that length,
  // otherwise one byte is overwritten. The reported offset is where the bad field starts, which
  // need not be the changed byte: case 1.7 clears the high byte at 3 of the header size at 2.
  const Case cases[] = {
      {"1.1", 0, 0, 0x40, "DB at offset 64: file shorter than the fixed header"},
      {"1.2", 0x39, 0x42, 0, "DB at offset 57: unknown file version"},
      {"1.3", 0x05, 5, 0, "DB at offset 5: invalid block size"},
      {"1.4", 0x00, 9, 0, "DB at offset 0: record size does not match the fields"},
      {"1.5", 0x21, 0, 0, "DB at offset 33: invalid field count"},
      {"1.6", 0x23, 3, 0, "DB at offset 35: invalid key field count"},
      {"1.7", 0x03, 0x00, 0, "DB at offset 2: header size too small"},
      {"1.8", 0x0A, 5, 0, "DB at offset 10: more blocks in use than in the file"},
      {"1.9", 0x66, 0xF0, 0, "DB at offset 2120: header too short for field numbers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Bytes b = good;
    if (c.truncate) b.resize(c.truncate);
    else b[c.offset] = c.value;
    // This case needs both bytes of the word: 0x07F0 counted from 0x58 is 2120, beyond the 2048
    // bytes of the header.
    if (std::string(c.id) == "1.9") b[0x67] = 0x07;
    EXPECT_THAT([&] { FileHeader::Decode(b, FileKind::kDb, "DB"); },
                ::testing::ThrowsMessage<FormatError>(::testing::StrEq(c.message)));
  }
}

}  // namespace
}  // namespace engine::format
