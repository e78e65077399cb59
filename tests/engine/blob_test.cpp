// The .MB codec and the engine's BlobFile: the fixtures' headers and blocks decoded,
// every BLOB of the fixture tables read and compared with pxlib, the encrypted fixture
// read and rebuilt byte for byte, allocation and freeing, and damaged files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/blob_file.h"
#include "engine/errors.h"
#include "engine/format/blob.h"
#include "engine/format/coding.h"
#include "engine/format/crypt.h"
#include "tests/engine/blob_test_util.h"
#include "tests/engine/pxlib_reader.h"
#include "tests/engine/val_test_util.h"

namespace engine {
namespace {

using format::BlobDescriptor;
using format::FieldType;
using format::MbFreeEntry;
using format::MbHeader;
using testing_util::FixtureDir;
using testing_util::BlobFileProblems;
using testing_util::MemFile;
using testing_util::ReadFixture;

struct MbFixture {
  const char* mb;
  const char* db;
  std::vector<MbFreeEntry> freeList;
  const char* blocks;  // offset:type/units of every block, walked by size
  uint16_t modCount = 1;
};

const MbFixture kMbFixtures[] = {
    {"fields/memo.mb", "fields/memo.db", {{0x1000, 2, 200}}, "0:0/1 4096:3/1"},
    {"fields/fmemo.mb", "fields/fmemo.db", {{0x1000, 2, 0xB2}}, "0:0/1 4096:3/1"},
    {"fields/graphic.mb", "fields/graphic.db", {{0x6000, 3, 5}},
     "0:0/1 4096:2/5 24576:4/5 45056:2/3 57344:2/507"},
    {"fields/graphic240.mb", "fields/graphic240.db", {}, "0:0/1 4096:2/5"},
    {"fields/ole.mb", "fields/ole.db", {{0x1000, 3, 90}}, "0:0/1 4096:4/90 372736:2/90"},
    {"db/CUSTOMER.MB", "db/CUSTOMER.DB", {{0x1000, 2, 0x9B}}, "0:0/1 4096:3/1 8192:2/14"},
    {"db/HERCULES.MB", "db/HERCULES.DB", {{0x1000, 2, 0x21}}, "0:0/1 4096:3/1"},
    {"world/mushrooms/mushrooms.mb", "world/mushrooms/mushrooms.db", {{0x1000, 2, 37}, {0x203000, 3, 57}},
     "0:0/1 4096:3/1 8192:2/57 241664:2/57 475136:2/57 708608:2/57 942080:2/57 1175552:2/57 "
     "1409024:2/57 1642496:2/57 1875968:2/57 2109440:4/57 2342912:2/57"},
    {"world/mushrooms/empty.mb", "world/mushrooms/empty.db", {}, "0:0/1"},
    // Kinds 0 and 1 are of no known meaning; several entries name the same block.
    {"world/pxpy/KOMMENT.MB", "world/pxpy/KOMMENT.DB",
     {{0x1000, 3, 5}, {0x6000, 2, 227}, {0x1000, 1, 2}, {0x1000, 1, 4}, {0x7000, 1, 1},
      {0xB000, 0, 8}, {0x7000, 3, 2}, {0x9000, 2, 188}, {0xA000, 2, 5}, {0xC000, 2, 125}},
     "0:0/1 4096:4/5 24576:3/1 28672:4/2 36864:3/1 40960:3/1 45056:3/1 49152:3/1", 183},
    {"world/typsamm/TypSammlung.MB", "world/typsamm/TypSammlung.DB", {{0x1000, 2, 232}}, "0:0/1 4096:3/1", 2},
};

TEST(MbFixtures, HeaderAndBlocks) {
  TW_REQUIRE_FIXTURES();
  for (const MbFixture& f : kMbFixtures) {
    SCOPED_TRACE(f.mb);
    const std::vector<uint8_t> mb = ReadFixture(f.mb);
    ASSERT_GE(mb.size(), format::kMbBlockSize);
    const MbHeader h = MbHeader::Decode(mb);
    EXPECT_EQ(h.modCount, f.modCount);
    EXPECT_EQ(h.freeList, f.freeList);
    EXPECT_EQ(h.Encode(), std::vector<uint8_t>(mb.begin(), mb.begin() + format::kMbBlockSize));

    std::string blocks;
    for (size_t off = 0; off < mb.size();) {
      const auto head = format::MbBlockHead::Decode({mb.data() + off, mb.size() - off}, off);
      blocks += (blocks.empty() ? "" : " ") + std::to_string(off) + ":" + std::to_string(head.type) +
                "/" + std::to_string(head.units);
      ASSERT_GT(head.units, 0);
      if (head.type == 3) {
        const auto sub = format::MbSubBlock::Decode({mb.data() + off, format::kMbBlockSize}, off);
        // The header lists a suballocated block with its free 16-byte chunks.
        for (const MbFreeEntry& e : h.freeList) {
          if (e.blockOffset == off && e.kind == MbFreeEntry::kSubBlock) {
            EXPECT_EQ(sub.FreeChunks(), e.amount);
          }
        }
      }
      off += head.units * format::kMbBlockSize;
    }
    EXPECT_EQ(blocks, f.blocks);
  }
}

TEST(MbFixtures, SuballocatedEntriesRunDownFromTheTop) {
  TW_REQUIRE_FIXTURES();
  const std::vector<uint8_t> mb = ReadFixture("db/HERCULES.MB");
  const auto sub = format::MbSubBlock::Decode({mb.data() + 0x1000, 0x1000}, 0x1000);
  std::vector<uint32_t> offsets;
  for (int i = 0x3F; i >= 0 && sub.entries[i].InUse(); --i) offsets.push_back(sub.entries[i].DataOffset());
  EXPECT_THAT(offsets, ::testing::ElementsAre(336, 448, 800, 992, 1472, 1600, 2080, 2240, 2608, 3152));
  const std::vector<uint8_t> memo = ReadFixture("db/CUSTOMER.MB");
  const auto customer = format::MbSubBlock::Decode({memo.data() + 0x1000, 0x1000}, 0x1000);
  EXPECT_FALSE(customer.entries[0x3D].InUse());  // a deleted memo
}

TEST(MbFixtures, EveryBlobEqualsPxlibs) {
  TW_REQUIRE_FIXTURES();
  for (const MbFixture& f : kMbFixtures) {
    SCOPED_TRACE(f.mb);
    EXPECT_THAT(BlobFileProblems(ReadFixture(f.mb)), ::testing::IsEmpty());
    auto blobs = BlobFile::Open(MemFile::Make(ReadFixture(f.mb)));
    const auto px = testing::ReadBlobsWithPxlib((FixtureDir() / f.db).string(), (FixtureDir() / f.mb).string());
    const bool empty = std::string(f.blocks) == "0:0/1";
    if (empty) {
      EXPECT_THAT(px, ::testing::Each(::testing::Field(&testing::PxBlobValue::ok, false)));
      continue;
    }
    ASSERT_FALSE(px.empty());
    size_t inMb = 0;
    for (const testing::PxBlobValue& v : px) {
      SCOPED_TRACE("record " + std::to_string(v.record));
      const Bytes ours = blobs->Read(v.type, v.fieldBytes);
      const BlobDescriptor d = format::DecodeBlobField(v.fieldBytes);
      inMb += d.InMb();
      if (!v.ok) {  // pxlib gives nothing for a blank field
        EXPECT_TRUE(ours.empty());
        continue;
      }
      // pxlib hands out OLE values with their prefix.
      const std::vector<uint8_t> want =
          v.type == FieldType::kOle ? std::vector<uint8_t>(v.value.begin() + 8, v.value.end()) : v.value;
      EXPECT_EQ(ours, want);
      // The leader is a copy of the value's first bytes.
      const auto leader = format::BlobLeader(v.fieldBytes);
      const size_t n = std::min(leader.size(), ours.size());
      EXPECT_TRUE(std::equal(leader.begin(), leader.begin() + n, ours.begin()));
    }
    EXPECT_GT(inMb, 0u);
  }
}

// Some writers leave the BLOB file of an encrypted table plain; it still reads.
TEST(MbFixtures, PlainBlobFileOfAnEncryptedTableReads) {
  TW_REQUIRE_FIXTURES();
  auto blobs = BlobFile::Open(MemFile::Make(ReadFixture("fields/memo.mb")), 0x0A25E09A);
  // Giving a key does not force decryption: the file's own content decides, and the key is then
  // left unused.
  EXPECT_FALSE(blobs->Encrypted());
  // The low byte of the pointer selects the entry and the rest is the block offset: 0x103F is
  // entry 63 of the block at 0x1000. A low byte of 0xFF means the value has the block to itself.
  EXPECT_EQ(blobs->Read(FieldType::kMemo, BlobDescriptor{0x103F, 555, 1}).size(), 555u);
}

TEST(MbFixtures, EncryptedBlobFileReadsAndRebuildsByteForByte) {
  TW_REQUIRE_FIXTURES();
  const std::vector<uint8_t> theirs = ReadFixture("encrypt/encryptedmemo.mb");
  ASSERT_EQ(theirs.size(), 557056u);
  const uint32_t k = format::PasswordChecksum("123");
  auto blobs = BlobFile::Open(MemFile::Make(theirs), k);
  EXPECT_TRUE(blobs->Encrypted());
  // With a 9-byte block head the first value takes (55855 + 9) / 4096, rounded up to 14 units, so
  // the second starts at 0x1000 + 14 * 4096 = 0xF000. That one takes 121 units and ends at 557056,
  // the size of the file.
  const BlobDescriptor first{0x10FF, 55855, 1}, second{0xF0FF, 494832, 1};
  const Bytes a = blobs->Read(FieldType::kMemo, first);
  const Bytes b = blobs->Read(FieldType::kMemo, second);
  ASSERT_EQ(a.size(), 55855u);
  ASSERT_EQ(b.size(), 494832u);
  EXPECT_EQ(std::string(a.begin(), a.begin() + 27), " The PARADOX File Structure");
  EXPECT_EQ(std::string(b.begin(), b.begin() + 62),
            "(This is stale and you may wish to find a more up-to-date copy");
  // Without the key the header does not decode: the file is refused, not misread.
  EXPECT_THROW(BlobFile::Open(MemFile::Make(theirs)), EngineError);

  auto file = MemFile::Make();
  // The pointer is taken before the file is moved into the BlobFile, which owns it from then on,
  // so it may be used only while that BlobFile exists.
  MemFile* raw = file.get();
  auto rebuilt = BlobFile::Create(std::move(file), k);
  // Placement follows the order of writes, so the values must be written in the order of the
  // fixture for the descriptors and bytes to match.
  EXPECT_EQ(rebuilt->Write(FieldType::kMemo, a), first);
  EXPECT_EQ(rebuilt->Write(FieldType::kMemo, b), second);
  rebuilt->Flush();
  EXPECT_TRUE(raw->bytes() == theirs);
}

// The same size and seed give the same bytes, so a test can call this again for the expected value
// instead of keeping a copy.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  std::mt19937 rng(seed);
  for (uint8_t& c : v) c = uint8_t(rng());
  return v;
}

TEST(BlobFile, AllocatesAsTheEngineDoes) {
  auto file = MemFile::Make();
  MemFile* raw = file.get();
  auto blobs = BlobFile::Create(std::move(file));
  const auto small1 = Pattern(555, 1), small2 = Pattern(100, 2), big = Pattern(20086, 3);
  // 555 bytes need 35 chunks of 16, with 555 - 34 * 16 = 11 bytes in the last. The 100-byte value
  // needs 7 chunks, and 20086 bytes plus the 9-byte head need 5 units, which follow at 0x2000.
  const BlobDescriptor d1 = blobs->Write(FieldType::kMemo, small1);
  const BlobDescriptor d2 = blobs->Write(FieldType::kMemo, small2);
  const BlobDescriptor d3 = blobs->Write(FieldType::kBinary, big);
  // Entries from 0x3F down in the first suballocated block, data upwards from 0x150.
  EXPECT_EQ(d1, (BlobDescriptor{0x103F, 555, 1}));
  EXPECT_EQ(d2, (BlobDescriptor{0x103E, 100, 1}));
  EXPECT_EQ(d3, (BlobDescriptor{0x20FF, 20086, 1}));
  // Values and block heads can be seen in the file right after a write or free, but the tests look
  // at the header's free list only after a flush.
  blobs->Flush();
  const std::vector<uint8_t>& bytes = raw->bytes();
  ASSERT_EQ(bytes.size(), 0x2000u + 5 * 4096);
  const uint8_t entry63[] = {0x15, 35, 1, 0, 11};  // offset 0x150, 35 chunks, 11 in the last
  EXPECT_TRUE(std::equal(entry63, entry63 + 5, bytes.begin() + 0x1000 + 12 + 63 * 5));
  // Entry 62 starts at the chunk where entry 63 ends: 21 + 35 = 56, which is byte 896 of the
  // block.
  EXPECT_EQ(bytes[0x1000 + 12 + 62 * 5], 0x15 + 35);
  EXPECT_EQ(bytes[0x2000], 2);
  EXPECT_EQ(format::GetU16(&bytes[0x2001]), 5);
  // A suballocated block has 256 - 21 = 235 chunks for data, and the two small values leave 193 of
  // them.
  const uint32_t freeChunks = 235 - 35 - 7;
  EXPECT_EQ(MbHeader::Decode(bytes).freeList, (std::vector<MbFreeEntry>{{0x1000, 2, freeChunks}}));

  EXPECT_EQ(blobs->Read(FieldType::kMemo, d1), small1);
  EXPECT_EQ(blobs->Read(FieldType::kMemo, d2), small2);
  EXPECT_EQ(blobs->Read(FieldType::kBinary, d3), big);
  // Values up to 2048 bytes are suballocated, longer ones get their own block.
  EXPECT_FALSE(blobs->Write(FieldType::kMemo, Pattern(2048, 4)).IsSingle());
  EXPECT_TRUE(blobs->Write(FieldType::kMemo, Pattern(2049, 5)).IsSingle());
  // An empty value is stored as the blank descriptor, so it points at no block.
  EXPECT_EQ(blobs->Write(FieldType::kMemo, {}), BlobDescriptor{});
}

TEST(BlobFile, GraphicAndOleCarryTheirPrefix) {
  auto file = MemFile::Make();
  MemFile* raw = file.get();
  auto blobs = BlobFile::Create(std::move(file));
  const auto picture = Pattern(3000, 6), object = Pattern(40, 7);
  const BlobDescriptor g = blobs->Write(FieldType::kGraphic, picture);
  const BlobDescriptor o = blobs->Write(FieldType::kOle, object);
  // The stored length includes the 8-byte prefix, although the caller passes and gets back the
  // value without it.
  EXPECT_EQ(g.length, 3008u);
  EXPECT_EQ(o.length, 48u);
  // The last four bytes are the length of the value without the prefix, low byte first: 0x0BB8 is
  // 3000. The fourth byte differs between graphic and OLE.
  const uint8_t gPrefix[] = {0x01, 0x00, 0x00, 0x01, 0xB8, 0x0B, 0x00, 0x00};
  // At 3008 bytes the picture has its own block, with data after the 9-byte head. The object's 48
  // bytes are suballocated as the first entry of a new block, so they start at 0x150.
  EXPECT_TRUE(std::equal(gPrefix, gPrefix + 8, raw->bytes().begin() + g.BlockOffset() + 9));
  const uint8_t oPrefix[] = {0x01, 0x00, 0x00, 0x02, 40, 0, 0, 0};
  EXPECT_TRUE(std::equal(oPrefix, oPrefix + 8, raw->bytes().begin() + o.BlockOffset() + 0x150));
  EXPECT_EQ(blobs->Read(FieldType::kGraphic, g), picture);
  EXPECT_EQ(blobs->Read(FieldType::kOle, o), object);
}

// Pictures of any size get a block of their own and OLE values go to the file however
// short: pxlib reads a suballocated picture without skipping its prefix, and takes the
// prefix off an inline graphic or OLE value (the descriptor length counts it).
TEST(BlobFile, ShortPicturesAndObjectsGoToTheFile) {
  auto blobs = BlobFile::Create(MemFile::Make());
  const BlobDescriptor g = blobs->Write(FieldType::kGraphic, Pattern(40, 3));
  EXPECT_TRUE(g.IsSingle());
  EXPECT_EQ(g.length, 48u);
  EXPECT_FALSE(blobs->Write(FieldType::kOle, Pattern(40, 4)).IsSingle());
  EXPECT_FALSE(blobs->Write(FieldType::kMemo, Pattern(40, 5)).IsSingle());
  BlobFileStore store(BlobFile::Create(MemFile::Make()));
  for (const FieldType type : {FieldType::kGraphic, FieldType::kOle, FieldType::kMemo}) {
    SCOPED_TRACE(int(type));
    const FieldLayout f{type, 250, 0, 250};
    std::vector<uint8_t> record(250, 0);
    const auto value = Pattern(5, 6);
    EncodeValue(f, Value(value), record.data(), "T", "F", &store);
    EXPECT_EQ(format::DecodeBlobField(record).InMb(), type != FieldType::kMemo);
    EXPECT_TRUE(std::equal(value.begin(), value.end(), record.begin()));  // the leader copies the value
    EXPECT_EQ(DecodeValue(f, record.data(), &store), type == FieldType::kMemo
                                                         ? Value(std::string(value.begin(), value.end()))
                                                         : Value(value));
  }
}

TEST(BlobFile, FreedSpaceIsReused) {
  auto file = MemFile::Make();
  MemFile* raw = file.get();
  auto blobs = BlobFile::Create(std::move(file));
  const BlobDescriptor s1 = blobs->Write(FieldType::kMemo, Pattern(300, 1));
  const BlobDescriptor s2 = blobs->Write(FieldType::kMemo, Pattern(300, 2));
  const BlobDescriptor big = blobs->Write(FieldType::kMemo, Pattern(5 * 4096, 3));  // 6 units
  const BlobDescriptor tail = blobs->Write(FieldType::kMemo, Pattern(3000, 4));
  const size_t size = raw->bytes().size();

  blobs->Free(s1);
  EXPECT_EQ(raw->bytes()[0x1000 + 12 + 63 * 5], 0);  // entry offset 0 = deleted
  EXPECT_EQ(blobs->Read(FieldType::kMemo, s2), Pattern(300, 2));
  blobs->Free(s2);  // the block is empty now: free space of one unit
  EXPECT_EQ(raw->bytes()[0x1000], 4);
  blobs->Free(big);
  blobs->Flush();
  // The two free runs are one: unit 1 and the 6 units after it.
  EXPECT_EQ(MbHeader::Decode(raw->bytes()).freeList,
            (std::vector<MbFreeEntry>{{0x1000, 3, 7}}));
  EXPECT_THAT([&] { blobs->Read(FieldType::kMemo, s2); },
              ::testing::Throws<EngineError>());

  // A 2-unit value takes the front of the run; the rest stays listed.
  const BlobDescriptor again = blobs->Write(FieldType::kMemo, Pattern(5000, 5));
  EXPECT_EQ(again.BlockOffset(), 0x1000u);
  const BlobDescriptor small = blobs->Write(FieldType::kMemo, Pattern(20, 6));
  EXPECT_EQ(small.BlockOffset(), 0x3000u);
  EXPECT_EQ(raw->bytes().size(), size);  // nothing appended
  EXPECT_EQ(blobs->Read(FieldType::kMemo, tail), Pattern(3000, 4));
  EXPECT_EQ(blobs->Read(FieldType::kMemo, again), Pattern(5000, 5));
  blobs->Flush();

  // A reopened file sees the same values and the same free space.
  auto reopened = BlobFile::Open(MemFile::Make(raw->bytes()));
  EXPECT_EQ(reopened->Header().freeList, blobs->Header().freeList);
  EXPECT_EQ(reopened->Read(FieldType::kMemo, small), Pattern(20, 6));
}

// A free-space list left stale by another writer names a run that now holds a blob:
// freeing the block next to it must not join the two (before: the blob was freed too).
TEST(BlobFile, StaleFreeRunIsNotJoined) {
  auto file = MemFile::Make();
  MemFile* raw = file.get();
  auto blobs = BlobFile::Create(std::move(file));
  const BlobDescriptor first = blobs->Write(FieldType::kMemo, Pattern(5000, 1));  // 2 units at 0x1000
  const BlobDescriptor second = blobs->Write(FieldType::kMemo, Pattern(5000, 2));  // 2 units at 0x3000
  blobs->Free(first);
  blobs->Flush();
  // Saved while the list still names the run at 0x1000 as free. Putting it back after the run has
  // been reused creates the stale entry.
  const std::vector<uint8_t> staleHeader(raw->bytes().begin(), raw->bytes().begin() + 4096);
  const BlobDescriptor reused = blobs->Write(FieldType::kMemo, Pattern(5000, 3));
  // The test means something only if the new value took over the freed run, so it stops here
  // otherwise.
  ASSERT_EQ(reused.BlockOffset(), first.BlockOffset());
  blobs->Flush();
  std::copy(staleHeader.begin(), staleHeader.end(), raw->bytes().begin());

  auto stale = BlobFile::Open(MemFile::Make(raw->bytes()));
  // Opening accepts the stale entry, so the block itself has to be examined when a neighbour is
  // freed. Trusting the list would give one run of 4 units at 0x1000, covering the live value.
  ASSERT_EQ(stale->Header().freeList, (std::vector<MbFreeEntry>{{0x1000, MbFreeEntry::kFreeRun, 2}}));
  stale->Free(second);
  stale->Flush();
  EXPECT_EQ(stale->Read(FieldType::kMemo, reused), Pattern(5000, 3));
  // The stale entry is gone from the list, and the freed block stands alone with its own 2 units.
  EXPECT_EQ(stale->Header().freeList, (std::vector<MbFreeEntry>{{0x3000, MbFreeEntry::kFreeRun, 2}}));
}

// Many writes and frees against a plain map, in plain and encrypted files, reopened
// at the end.
TEST(BlobFile, RandomWritesAndFreesKeepEveryValue) {
  for (uint32_t key : {0u, 0x0A25E09Au}) {
    SCOPED_TRACE(key);
    auto file = MemFile::Make();
    MemFile* raw = file.get();
    auto blobs = BlobFile::Create(std::move(file), key);
    std::mt19937 rng(11);
    std::map<int, std::pair<BlobDescriptor, std::vector<uint8_t>>> live;
    for (int op = 0; op < 600; ++op) {
      if (!live.empty() && rng() % 3 == 0) {
        auto it = std::next(live.begin(), long(rng() % live.size()));
        blobs->Free(it->second.first);
        live.erase(it);
        continue;
      }
      const size_t sizes[] = {1, 15, 16, 17, 200, 2048, 2049, 4087, 4088, 9000, 30000};
      auto v = Pattern(sizes[rng() % 11], uint32_t(op));
      live[op] = {blobs->Write(FieldType::kMemo, v), v};
    }
    blobs->Flush();
    if (key == 0) {
      EXPECT_THAT(BlobFileProblems(raw->bytes()), ::testing::IsEmpty());
    }
    for (const auto& [op, dv] : live) EXPECT_EQ(blobs->Read(FieldType::kMemo, dv.first), dv.second);
    auto reopened = BlobFile::Open(MemFile::Make(raw->bytes()), key);
    for (const auto& [op, dv] : live) EXPECT_EQ(reopened->Read(FieldType::kMemo, dv.first), dv.second);
    EXPECT_LT(raw->bytes().size(), 600u * 4096);  // space is reused
  }
}

// The header's free-space list as 6-byte entries from 0x38 (the rest of the list zero).
void SetFreeList(std::vector<uint8_t>& mb, const std::vector<MbFreeEntry>& list) {
  std::fill(mb.begin() + 0x38, mb.begin() + 0x1000, uint8_t(0));
  size_t off = 0x38;
  for (const MbFreeEntry& e : list) {
    format::PutU32(&mb[off], e.blockOffset | e.kind);
    format::PutU16(&mb[off + 4], e.amount);
    off += 6;
  }
}

// Whatever the list holds, the file reads, and writes neither use entries that do not
// match the blocks nor leave the space they take listed under any kind.
TEST(BlobFile, FreeSpaceListNeverMakesAFileUnreadable) {
  TW_REQUIRE_FIXTURES();
  struct Case {
    const char* id;
    std::vector<MbFreeEntry> list;
  };
  const Case kCases[] = {
      {"unknown kind", {{0x1000, 7, 200}}},
      {"kinds 0 and 1 beside kind 2", {{0x1000, 0, 3}, {0x1000, 2, 200}, {0x1000, 1, 1}}},
      {"beyond the file", {{0x100000, 3, 4}, {0x100000, 2, 9}}},
      {"listed twice", {{0x1000, 2, 200}, {0x1000, 2, 200}}},
      {"free run on a suballocated block", {{0x1000, 3, 1}}},
      {"free run past the end of the file", {{0x2000, 3, 2}, {0x3000, 1, 5}}},
      {"no block at all", {{0, 5, 1}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.id);
    std::vector<uint8_t> mb = ReadFixture("fields/memo.mb");
    ASSERT_EQ(mb.size(), 8192u);
    const BlobDescriptor old{0x103F, 555, 1};
    const Bytes oldValue = BlobFile::Open(MemFile::Make(mb))->Read(FieldType::kMemo, old);
    SetFreeList(mb, c.list);
    auto file = MemFile::Make(mb);
    MemFile* raw = file.get();
    auto blobs = BlobFile::Open(std::move(file));
    EXPECT_EQ(blobs->Header().freeList, c.list);  // kept as found
    EXPECT_EQ(blobs->Read(FieldType::kMemo, old), oldValue);
    std::vector<std::pair<BlobDescriptor, std::vector<uint8_t>>> written;
    for (size_t n : {100u, 3000u, 9000u, 40u}) {
      auto v = Pattern(n, uint32_t(n));
      written.push_back({blobs->Write(FieldType::kMemo, v), v});
    }
    blobs->Flush();
    auto reopened = BlobFile::Open(MemFile::Make(raw->bytes()));
    EXPECT_EQ(reopened->Read(FieldType::kMemo, old), oldValue);
    for (const auto& [d, v] : written) EXPECT_EQ(reopened->Read(FieldType::kMemo, d), v);
    EXPECT_THAT(BlobFileProblems(raw->bytes()), ::testing::IsEmpty());
    // No entry names a block that now holds a new value, except a suballocated block
    // listed with its true count of free chunks (checked above).
    for (const MbFreeEntry& e : reopened->Header().freeList)
      for (const auto& [d, v] : written)
        if (e.blockOffset == d.BlockOffset()) {
          EXPECT_TRUE(!d.IsSingle() && e.kind == MbFreeEntry::kSubBlock) << e.blockOffset << " kind " << e.kind;
        }
  }
}

// Free space is taken only from a run listed as kind 3 whose block is one the walk of
// the file finds. Bytes that look like a free block inside a BLOB are never used.
TEST(BlobFile, AllocatesOnlyFromEntriesThatMatchTheBlocks) {
  auto file = MemFile::Make();
  MemFile* raw = file.get();
  auto blobs = BlobFile::Create(std::move(file));
  const BlobDescriptor a = blobs->Write(FieldType::kMemo, Pattern(5000, 1));  // 2 units at 0x1000
  const BlobDescriptor b = blobs->Write(FieldType::kMemo, Pattern(5000, 2));  // 2 units at 0x3000
  const BlobDescriptor c = blobs->Write(FieldType::kMemo, Pattern(5000, 3));  // 2 units at 0x5000
  blobs->Free(b);
  blobs->Flush();
  ASSERT_EQ(blobs->Header().freeList, (std::vector<MbFreeEntry>{{0x3000, MbFreeEntry::kFreeRun, 2}}));
  std::vector<uint8_t> base = raw->bytes();
  base[0x2000] = 4;  // inside a's data: looks like the head of a free block of one unit
  base[0x2001] = 1;
  base[0x2002] = 0;
  const Bytes aValue = BlobFile::Open(MemFile::Make(base))->Read(FieldType::kMemo, a);

  struct Case {
    const char* id;
    std::vector<MbFreeEntry> list;
  };
  const Case kCases[] = {
      {"the free run under a kind of no known meaning", {{0x3000, 1, 2}}},
      {"a free run inside a BLOB", {{0x2000, MbFreeEntry::kFreeRun, 1}}},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.id);
    std::vector<uint8_t> mb = base;
    SetFreeList(mb, k.list);
    auto f = MemFile::Make(mb);
    MemFile* bytes = f.get();
    auto blobs2 = BlobFile::Open(std::move(f));
    const BlobDescriptor d = blobs2->Write(FieldType::kMemo, Pattern(3000, 4));
    EXPECT_EQ(d.BlockOffset(), 0x7000u);  // appended
    EXPECT_EQ(blobs2->Read(FieldType::kMemo, a), aValue);
    EXPECT_EQ(blobs2->Read(FieldType::kMemo, c), Pattern(5000, 3));
    EXPECT_EQ(blobs2->Read(FieldType::kMemo, d), Pattern(3000, 4));
    EXPECT_EQ(bytes->bytes()[0x3000], 4);  // the unlisted-kind run is left alone
  }
}

// The file name is the fixed path of the in-memory file, whichever fixture the bytes came from.
std::string Corrupt(const std::string& detail) {
  return "Corrupt Memo/BLOB file.\nFile: TEST.MB\n" + detail;
}

TEST(BlobFile, DamagedFilesGiveTheCorruptBlobError) {
  TW_REQUIRE_FIXTURES();
  struct Case {
    const char* id;
    const char* mb;
    size_t at;                   // where bytes change, or the new size for a cut
    std::vector<uint8_t> bytes;  // empty = cut the file at `at`
    BlobDescriptor read;         // what to read afterwards (blank: the open fails)
    std::string message;
  };
  const Case kCases[] = {
      {"1.1 short file", "fields/memo.mb", 100, {}, {}, Corrupt("needs 4096 bytes, has 100")},
      {"1.2 header type", "fields/memo.mb", 0, {2}, {}, Corrupt("MB at offset 0: block type 2, expected 0")},
      {"1.3 chunk size", "fields/memo.mb", 0x10, {0x20}, {},
       Corrupt("MB at offset 16: unsupported chunk size 32")},
      {"2.1 pointer beyond the file", "fields/memo.mb", 0, {0}, {0x50FF, 10, 1},
       Corrupt("BLOB pointer 20735 outside the file")},
      {"2.2 pointer into the header", "fields/memo.mb", 0, {0}, {0x003F, 10, 1},
       Corrupt("BLOB pointer 63 outside the file")},
      {"2.3 entry index beyond 63", "fields/memo.mb", 0, {0}, {0x1040, 555, 1},
       Corrupt("BLOB pointer 4160 outside the file")},
      {"2.4 unused entry", "fields/memo.mb", 0, {0}, {0x1010, 555, 1},
       Corrupt("BLOB pointer to unused entry 16")},
      {"2.5 length differs", "fields/memo.mb", 0, {0}, {0x103F, 556, 1},
       Corrupt("BLOB length 555 in the file, 556 in the record")},
      {"2.6 entry outside its block", "fields/memo.mb", 0x1000 + 12 + 63 * 5, {0xF8, 35}, {0x103F, 555, 1},
       Corrupt("MB at offset 4423: suballocation entry 63 outside the block")},
      {"2.7 single block pointer at a suballocated one", "fields/memo.mb", 0, {0}, {0x10FF, 555, 1},
       Corrupt("MB at offset 4096: block type 3, expected 2")},
      {"3.1 huge length in a single block", "fields/graphic240.mb", 0x1003, {0xFF, 0xFF, 0xFF, 0x7F},
       {0x10FF, 0x7FFFFFFF, 1}, Corrupt("MB at offset 4097: bad block size of 5 units")},
      {"3.2 single block cut short", "fields/graphic240.mb", 0x3000, {}, {0x10FF, 20086, 1},
       Corrupt("BLOB pointer 4351 outside the file")},
      {"3.3 graphic prefix length", "fields/graphic240.mb", 0x1000 + 9 + 4, {0x00, 0x00}, {0x10FF, 20086, 1},
       Corrupt("MB at offset 4096: graphic/OLE prefix does not match the length")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.id);
    std::vector<uint8_t> mb = ReadFixture(c.mb);
    ASSERT_FALSE(mb.empty());
    if (c.bytes.empty())
      mb.resize(c.at);
    else
      std::copy(c.bytes.begin(), c.bytes.end(), mb.begin() + c.at);
    auto act = [&] {
      auto blobs = BlobFile::Open(MemFile::Make(mb));
      blobs->Read(FieldType::kGraphic, c.read);
    };
    EXPECT_THAT(act, ::testing::ThrowsMessage<EngineError>(::testing::StrEq(c.message)));
  }
}

// Values through the record codec: leader and descriptor in the record, the rest in
// the BLOB file.
TEST(BlobFile, StoreServesTheRecordCodec) {
  BlobFileStore store(BlobFile::Create(MemFile::Make()));
  struct Case { FieldType type; int size; Value value; };
  const std::string text(5000, 'x');
  const auto picture = Pattern(900, 8);
  // The descriptor takes the last 10 bytes of a field, so the leaders here hold 10, 1, 240 and 0
  // bytes. Each value is longer than its leader and must therefore go to the BLOB file, even the
  // one of 3 bytes.
  const Case kCases[] = {
      {FieldType::kMemo, 20, Value(text)},
      {FieldType::kFmtMemo, 11, Value(std::string("short but longer than one"))},
      {FieldType::kGraphic, 250, Value(picture)},
      {FieldType::kBinary, 10, Value(Pattern(3, 9))},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(int(c.type));
    const FieldLayout f{c.type, c.size, 0, c.size};
    std::vector<uint8_t> record(size_t(c.size), 0);
    EncodeValue(f, c.value, record.data(), "T", "F", &store);
    const BlobDescriptor d = format::DecodeBlobField(record);
    EXPECT_TRUE(d.InMb());
    EXPECT_EQ(DecodeValue(f, record.data(), &store), c.value);
    store.Free(f, record.data());
    EXPECT_THROW(store.Read(f, record.data()), EngineError);  // freed
  }
}

TEST(BlobFile, InlineValuesComeFromTheLeader) {
  auto blobs = BlobFile::Create(MemFile::Make());
  std::vector<uint8_t> field(20, 0);  // leader of 10 bytes, then the descriptor
  const char text[] = "hello";
  std::copy(text, text + 5, field.begin());
  format::PutU32(&field[14], 5);
  EXPECT_EQ(blobs->Read(FieldType::kMemo, field), Bytes(text, text + 5));
  format::PutU32(&field[14], 11);  // longer than the leader, with no pointer
  EXPECT_THAT([&] { blobs->Read(FieldType::kMemo, field); },
              ::testing::ThrowsMessage<EngineError>(::testing::StrEq(Corrupt("BLOB pointer 0 outside the file"))));
}

}  // namespace
}  // namespace engine
