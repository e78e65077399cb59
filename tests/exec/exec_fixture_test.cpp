// A master/detail pair built by the component from statements of the same shape as the
// fixture pair joins/primary and joins/fk2 (written by other Paradox software): both
// .VAL files decode to the fixture's layout. Left out are what the format notes call
// stale or informational (present markers, slot leftovers, the footer's table path)
// and the stamps copied from each .DB.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/format/val.h"
#include "host/sysutils.h"
#include "tests/exec/exec_test_util.h"
#include "tests/common/shared_dir.h"

namespace {

using engine::format::ValFile;
using exectest::ScratchDir;

std::string FindFile(const std::string& dir, const std::string& name) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string file = e.path().filename().string(), lower = file;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (lower == name) return e.path().string();
  }
  return {};
}

ValFile ReadVal(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ValFile::Decode(bytes);
}

TEST(ExecFixture, MasterDetailPairMatchesTheFixturesValLayout) {
  const std::string fixtures = std::string(TW_SHARED_DIR) + "/fixtures/paradox/joins";
  TW_NEED_SHARED(std::filesystem::exists(fixtures + "/fk2.val"), "no fixtures at " << fixtures);
  ScratchDir dir;
  // Level 5 like the fixtures; "primary" is a keyword, which the component's quoted
  // statements carry through.
  dir.Exec("CREATE TABLE primary (ID AUTOINC PRIMARY KEY, Name VARCHAR(50))", 5);
  dir.Exec("CREATE TABLE fk2 (ID AUTOINC PRIMARY KEY, FK INTEGER FOREIGN KEY reference "
           "REFERENCES primary (ID))",
           5);
  const std::string ourDetailFile = FindFile(dir.path(), "fk2.val");
  const std::string ourMasterFile = FindFile(dir.path(), "primary.val");
  ASSERT_FALSE(ourDetailFile.empty()) << "no fk2.VAL written";
  ASSERT_FALSE(ourMasterFile.empty()) << "no primary.VAL written";

  const ValFile theirs = ReadVal(fixtures + "/fk2.val"), ours = ReadVal(ourDetailFile);
  EXPECT_EQ(ours.version, theirs.version);
  EXPECT_EQ(ours.checks, theirs.checks);
  ASSERT_EQ(ours.detailLinks.size(), 1u);
  ASSERT_EQ(theirs.detailLinks.size(), 1u);
  const auto& a = ours.detailLinks[0];
  const auto& b = theirs.detailLinks[0];
  EXPECT_EQ(a.name, b.name);
  EXPECT_TRUE(host::SameText(a.masterTable, b.masterTable)) << a.masterTable;
  EXPECT_EQ(a.updateRule, b.updateRule);
  EXPECT_EQ(a.deleteRule, b.deleteRule);
  EXPECT_EQ(a.fields, b.fields);
  EXPECT_EQ(a.masterFields, b.masterFields);
  // The supporting index is the one the component made: "IDX" + link name (the
  // fixture's program used the field's own single-field index).
  EXPECT_EQ(a.indexName, "IDXreference");
  EXPECT_FALSE(ours.master.has_value());
  EXPECT_EQ(ours.footer.keyFields, theirs.footer.keyFields);
  EXPECT_EQ(ours.footer.fields, theirs.footer.fields);
  EXPECT_EQ(ours.footer.fieldIds, theirs.footer.fieldIds);
  EXPECT_EQ(ours.footer.fieldNames, theirs.footer.fieldNames);

  // The master side: the fixture's primary.val lists five dependents; ours the one.
  const ValFile theirMaster = ReadVal(fixtures + "/primary.val"), ourMaster = ReadVal(ourMasterFile);
  EXPECT_EQ(ourMaster.version, theirMaster.version);
  EXPECT_TRUE(ourMaster.checks.empty());
  EXPECT_TRUE(ourMaster.detailLinks.empty());
  ASSERT_TRUE(ourMaster.master.has_value());
  ASSERT_TRUE(theirMaster.master.has_value());
  EXPECT_EQ(ourMaster.master->keyFields, theirMaster.master->keyFields);
  ASSERT_EQ(ourMaster.master->dependents.size(), 1u);
  const auto& mine = ourMaster.master->dependents[0];
  const auto& fixture = theirMaster.master->dependents[1];  // 'reference' from fk2.DB
  ASSERT_EQ(fixture.detailTable, "fk2.DB");
  EXPECT_EQ(mine.name, fixture.name);
  EXPECT_TRUE(host::SameText(mine.detailTable, fixture.detailTable)) << mine.detailTable;
  EXPECT_EQ(mine.updateRule, fixture.updateRule);
  EXPECT_EQ(mine.deleteRule, fixture.deleteRule);
  EXPECT_EQ(mine.detailFields, fixture.detailFields);
  EXPECT_EQ(mine.indexName, "IDXreference");
  EXPECT_EQ(ourMaster.footer.fields, theirMaster.footer.fields);
  EXPECT_EQ(ourMaster.footer.fieldNames, theirMaster.footer.fieldNames);
}

}  // namespace
