// The public Paradox encryption: checksums of known passwords, the password check,
// and the encrypted fixtures decrypted with their password, their records compared
// with pxlib's, and encrypted again to the very bytes the engine wrote.
#include "engine/format/crypt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

extern "C" {
#include <paradox.h>
}

#include <random>
#include <string>
#include <vector>

#include "engine/format/coding.h"
#include "tests/engine/val_test_util.h"

namespace engine::format {
namespace {

using testing_util::FixtureDir;
using testing_util::ReadFixture;

TEST(Crypt, ChecksumsOfKnownPasswords) {
  struct Case { const char* password; uint32_t checksum; };
  const Case kCases[] = {
      {"123", 0x0A25E09A},      {"a", 0x35FFEEAB},       {"test", 0x20E26198},
      {"password", 0x73BC0DF9}, {"Paradox", 0x06D1CC58}, {"123123", 0xC0E3E09A},
      {"wrong", 0x732D625C},    {"", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.password);
    EXPECT_EQ(PasswordChecksum(c.password), c.checksum);
  }
}

TEST(Crypt, PasswordCheck) {
  struct Case { uint32_t stored; const char* password; PasswordCheck result; };
  const Case kCases[] = {
      {0, "", PasswordCheck::kNotEncrypted},
      {0, "123", PasswordCheck::kNotEncrypted},  // a plain table ignores a password
      {0x0A25E09A, "", PasswordCheck::kMissing},
      {0x0A25E09A, "123", PasswordCheck::kOk},
      {0x0A25E09A, "123123", PasswordCheck::kWrong},  // same data key, other checksum
      {0x0A25E09A, "wrong", PasswordCheck::kWrong},
      {0x0A25E09A, "1234", PasswordCheck::kWrong},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.password);
    EXPECT_EQ(CheckPassword(c.stored, c.password), c.result);
  }
}

TEST(Crypt, PieceTransformIsAnInvertiblePermutationWithMask) {
  std::mt19937 rng(7);
  std::vector<uint8_t> plain(kCryptPieceSize), enc(kCryptPieceSize), back(kCryptPieceSize);
  for (int round = 0; round < 50; ++round) {
    for (uint8_t& b : plain) b = uint8_t(rng());
    const PieceKey key{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
    EncryptPiece(key, plain.data(), enc.data());
    DecryptPiece(key, enc.data(), back.data());
    EXPECT_EQ(back, plain);
    EXPECT_NE(enc, plain);
  }
  // Only the low byte of the block number counts.
  std::vector<uint8_t> b1(1024, 0x41), b2 = b1, b257 = b1;
  EncryptBlock(0x0A25E09A, 1, b1);
  EncryptBlock(0x0A25E09A, 2, b2);
  EncryptBlock(0x0A25E09A, 257, b257);
  EXPECT_EQ(b1, b257);
  EXPECT_NE(b1, b2);
  std::vector<uint8_t> partial(300);
  EXPECT_THROW(EncryptBlock(1, 1, partial), std::invalid_argument);
  EXPECT_THROW(EncryptBlobPieces(1, partial), std::invalid_argument);
}

// Raw records of a table as pxlib reads them (pxlib decrypts without a password).
std::vector<std::vector<uint8_t>> PxlibRecords(const std::string& path) {
  std::vector<std::vector<uint8_t>> out;
  pxdoc_t* px = PX_new();
  if (PX_open_file(px, path.c_str()) < 0) {
    PX_delete(px);
    return out;
  }
  std::vector<char> rec(size_t(px->px_head->px_recordsize));
  for (int r = 0; r < PX_get_num_records(px); ++r)
    if (PX_get_record(px, r, rec.data())) out.emplace_back(rec.begin(), rec.end());
  PX_close(px);
  PX_delete(px);
  return out;
}

struct EncryptedTable {
  const char* file;
  bool level4Part;  // fileVersionID >= 5: the checksum is at 0x5C
  std::vector<std::string> fieldTexts;  // the alpha part of each record, in order
};

TEST(CryptFixtures, DecryptWithThePasswordAndMatchPxlib) {
  TW_REQUIRE_FIXTURES();
  const EncryptedTable kTables[] = {
      {"encrypt/encrypted.db", true, {"Value 1", "Value 2", "Value 3", "Last one"}},
      {"encrypt/encrypted35.db", false, {"Test 1", "Test2"}},
      {"encrypt/encryptedmemo.db", true, {}},
  };
  for (const EncryptedTable& t : kTables) {
    SCOPED_TRACE(t.file);
    const std::vector<uint8_t> file = ReadFixture(t.file);
    ASSERT_GE(file.size(), 0x78u);
    const uint32_t k = StoredChecksum(file, t.level4Part);
    ASSERT_EQ(CheckPassword(k, "123"), PasswordCheck::kOk);
    EXPECT_EQ(CheckPassword(k, "wrong"), PasswordCheck::kWrong);

    const size_t recordSize = GetU16(&file[0]), headerSize = GetU16(&file[2]);
    const size_t blockSize = file[5] * 1024u;
    ASSERT_GE(file.size(), headerSize + blockSize);
    const std::vector<uint8_t> original(file.begin() + headerSize,
                                        file.begin() + headerSize + blockSize);
    std::vector<uint8_t> block = original;
    DecryptBlock(k, 1, block);
    EXPECT_EQ(GetU16(&block[0]), 0);  // no next block
    EXPECT_EQ(GetU16(&block[2]), 0);  // no previous block
    const size_t records = size_t(int16_t(GetU16(&block[4]))) / recordSize + 1;

    const auto px = PxlibRecords((FixtureDir() / t.file).string());
    ASSERT_EQ(px.size(), records);
    for (size_t r = 0; r < records; ++r) {
      const uint8_t* rec = &block[6 + r * recordSize];
      EXPECT_EQ(std::vector<uint8_t>(rec, rec + recordSize), px[r]) << "record " << r;
      if (!t.fieldTexts.empty()) {
        const size_t alphaAt = recordSize - 30;  // the A30 field ends the record
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec + alphaAt)), t.fieldTexts[r]);
      }
    }
    // The engine fills unused space with zeros before it encrypts, so encrypting our
    // plain block gives back the file's bytes.
    EXPECT_TRUE(IsAllZero(&block[6 + records * recordSize], blockSize - 6 - records * recordSize));
    std::vector<uint8_t> again = block;
    EncryptBlock(k, 1, again);
    EXPECT_EQ(again, original);
  }
}

TEST(CryptFixtures, NumbersOfTheRecordsDecrypt) {
  TW_REQUIRE_FIXTURES();
  std::vector<uint8_t> f = ReadFixture("encrypt/encrypted.db");
  ASSERT_GE(f.size(), 0x800u + 2048);
  std::vector<uint8_t> block(f.begin() + GetU16(&f[2]), f.begin() + GetU16(&f[2]) + 2048);
  DecryptBlock(StoredChecksum(f, true), 1, block);
  for (int r = 0; r < 4; ++r) EXPECT_EQ(GetMbe32(&block[6 + r * 34]), r + 1);  // autoinc 1..4

  f = ReadFixture("encrypt/encrypted35.db");
  block.assign(f.begin() + GetU16(&f[2]), f.begin() + GetU16(&f[2]) + 2048);
  DecryptBlock(StoredChecksum(f, false), 1, block);
  EXPECT_EQ(GetMbeDouble(&block[6]), 1.0);
  EXPECT_EQ(GetMbeDouble(&block[6 + 38]), 2.0);
}

}  // namespace
}  // namespace engine::format
