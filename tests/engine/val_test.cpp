// The .VAL codec against the files other Paradox software wrote: every fixture decoded
// as its catalogue says, re-encoded byte for byte (except stale bytes), our own files
// for a detail/master pair compared with the real ones, and damaged files.
#include "engine/format/val.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "engine/errors.h"
#include "engine/format/coding.h"
#include "engine/record_internal.h"
#include "engine/val_desc.h"
#include "tests/engine/val_test_util.h"

namespace engine::format {
namespace {

using testing_util::ReadFixture;

// Writes two uppercase digits per byte with no separator, so {0xC0, 0x9D} gives "C09D" and an
// empty vector gives "". The buffer holds the two digits and their NUL.
std::string Hex(const std::vector<uint8_t>& v) {
  std::string s;
  char b[3];
  for (uint8_t c : v) {
    std::snprintf(b, sizeof b, "%02X", c);
    s += b;
  }
  return s;
}

// The comma goes before each number but the first, so {2, 4} gives "2,4" and an empty list gives
// "".
std::string List(const std::vector<uint16_t>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + std::to_string(v[i]);
  return s;
}

// Everything a decoded file says, in one line, so a case compares all of it at once.
std::string Summary(const ValFile& v) {
  std::ostringstream o;
  // Eight bytes are exactly enough for the longest text formatted below: a two-digit type with a
  // three-digit size, as in "01/200 ", is seven characters and a NUL.
  char b[8];
  std::snprintf(b, sizeof b, "v%02X", v.version);
  o << b;
  for (const ValCheckEntry& c : v.checks) {
    // The index counts from 0 while the footer ids count from 1, so check[0] belongs to the field
    // with id 1 in the catalogue. The casts to int keep byte-sized numbers from being streamed as
    // characters.
    o << " check[" << int(c.fieldIndex);
    // A part is printed only when it is set, so an entry that sets nothing comes out as
    // "check[0]". Lookup options show only together with a lookup.
    if (c.required) o << " req";
    if (c.lookup) o << " lookup=" << c.LookupTable() << "/" << int(c.lookupOptions);
    if (c.minimum) o << " min=" << Hex(*c.minimum);
    if (c.maximum) o << " max=" << Hex(*c.maximum);
    if (c.defaultValue) o << " def=" << Hex(*c.defaultValue);
    if (c.picture) o << " pic=" << *c.picture;
    o << "]";
  }
  for (const ValDetailLink& l : v.detailLinks)
    o << " detail[" << l.name << " idx=" << l.indexName << "/" << int(l.indexNumber) << "/"
      << int(l.composite) << " -> " << l.masterTable << " upd=" << l.updateRule
      << " del=" << l.deleteRule << " " << List(l.fields) << "->" << List(l.masterFields) << "]";
  // A file without a master side prints nothing here, which differs from a master side with an
  // empty dependent list.
  if (v.master) {
    o << " master[key=" << List(v.master->keyFields);
    for (const ValDependent& d : v.master->dependents)
      o << " dep(" << d.name << " " << d.detailTable << " idx=" << d.indexName << "/"
        << int(d.indexNumber) << "/" << int(d.composite) << " upd=" << d.updateRule
        << " del=" << d.deleteRule << " " << List(d.detailFields) << ")";
    o << "]";
  }
  // The stamps and the footer's table name are not part of the line. StampsEqualTheDbHeader
  // compares the stamps, and ReencodeByteForByte covers the table name.
  o << " footer[key=" << v.footer.keyFields << " ids=" << List(v.footer.fieldIds) << " types=";
  for (const FieldInfo& f : v.footer.fields) {
    std::snprintf(b, sizeof b, "%02X/%d ", f.type, f.size);
    o << b;
  }
  o << "names=";
  for (const std::string& n : v.footer.fieldNames) o << n << ",";
  o << "]";
  return o.str();
}

// The summary must match the output of Summary character for character, spaces and trailing commas
// included. The letter case of the file name matters too, because other tests derive the name of
// the .DB from it.
struct Catalogued {
  const char* file;
  const char* summary;
};

// What each fixture holds (the .VAL catalogue: checks, links, rules, both sides).
const Catalogued kCatalogue[] = {
    {"db/AREACODE.VAL",
     "v09 check[0 pic=###] check[3 pic=&&] footer[key=1 ids=1,2,3,4 types=01/3 01/30 01/21 "
     "01/2 names=Area Code,Country,Full State,State,]"},
    {"fields/logical.val", "v0B check[0 req def=81] footer[key=0 ids=1 types=09/1 names=BOOL,]"},
    {"joins/A.VAL",
     "v0B master[key=1 dep(Reference A C.DB idx=A/2/0 upd=1 del=0 2)] footer[key=1 ids=1 "
     "types=04/4 names=A,]"},
    {"joins/B.VAL",
     "v0B master[key=1 dep(Reference B C.DB idx=B/3/0 upd=1 del=0 3)] footer[key=1 ids=1 "
     "types=04/4 names=B,]"},
    {"joins/C.VAL",
     "v0B check[0 req] check[1 req] detail[Reference A idx=A/2/0 -> A.db upd=1 del=0 2->1] "
     "detail[Reference B idx=B/3/0 -> B.db upd=1 del=0 3->1] footer[key=1 ids=1,2,3 "
     "types=04/4 04/4 04/4 names=C,A,B,]"},
    {"joins/fk1.val",
     "v0B detail[reference idx=FK/2/0 -> primary.db upd=1 del=0 2->1] footer[key=1 ids=1,2 "
     "types=16/4 04/4 names=ID,FK,]"},
    {"joins/fk2.val",
     "v0B detail[reference idx=FK/2/0 -> primary.db upd=0 del=0 2->1] footer[key=1 ids=1,2 "
     "types=16/4 04/4 names=ID,FK,]"},
    {"joins/fk3.val",
     "v0B detail[reference idx=FK2/3/0 -> primary.db upd=0 del=0 3->1] footer[key=1 "
     "ids=1,2,3 types=16/4 04/4 04/4 names=ID,FK,FK2,]"},
    {"joins/fk4.val",
     "v0B detail[reference idx=reference/0/1 -> two.db upd=1 del=0 2,4->1,2] footer[key=1 "
     "ids=1,2,3,4 types=04/4 04/4 01/3 04/4 names=ID,FK1,B,FK,]"},
    {"joins/joinb.val",
     "v09 check[0 lookup=joina.db/2] footer[key=0 ids=1 types=03/2 names=Id,]"},
    {"joins/multiple.val",
     "v0B check[1 req] check[2 pic=[(*3{#}) ]*3{#}-*4{#}] detail[fk2 idx=FK2/4/0 -> "
     "primary.db upd=1 del=0 4->1] detail[fk_multiple_primary idx=FK/2/0 -> primary.db upd=1 "
     "del=0 2->1] master[key=1 dep(to_multiple to_multiple.db idx=FK/2/0 upd=1 del=0 2)] "
     "footer[key=1 ids=1,2,3,4 types=16/4 04/4 01/20 04/4 names=ID,FK,A,FK2,]"},
    {"joins/origin.val",
     "v0B check[1 lookup=destination.db/2] footer[key=0 ids=1,2 types=16/4 04/4 names=ID,FK,]"},
    {"joins/paradox-ascii.val", "v09 check[0 req] footer[key=0 ids=1 types=01/20 names=A,]"},
    {"joins/primary.val",
     "v0B master[key=1 dep(fk_multiple_primary multiple.DB idx=FK/2/0 upd=1 del=0 2) "
     "dep(reference fk2.DB idx=FK/2/0 upd=0 del=0 2) dep(reference fk3.db idx=FK2/3/0 upd=0 "
     "del=0 3) dep(reference fk1.DB idx=FK/2/0 upd=1 del=0 2) dep(fk2 multiple.DB "
     "idx=FK2/4/0 upd=1 del=0 4)] footer[key=1 ids=1,2 types=16/4 01/50 names=ID,Name,]"},
    {"joins/to_multiple.val",
     "v0B detail[to_multiple idx=FK/2/0 -> multiple.DB upd=1 del=0 2->1] footer[key=1 "
     "ids=1,2 types=16/4 04/4 names=ID,FK,]"},
    {"joins/two.val",
     "v0B master[key=1,2 dep(reference fk4.DB idx=reference/0/1 upd=1 del=0 2,4)] "
     "footer[key=2 ids=1,2,3 types=04/4 04/4 01/3 names=ID1,ID2,Name,]"},
    {"secondary/primary.val",
     "v0B master[key=1 dep(reference secondary.DB idx=/0/0 upd=1 del=0 1)] footer[key=1 "
     "ids=1,2 types=16/4 01/10 names=Id,Name,]"},
    {"secondary/secondary.val",
     "v0B check[0 req lookup=primary.DB/2] check[1 req] detail[reference idx=/0/0 -> "
     "primary.DB upd=1 del=0 1->1] footer[key=1 ids=1,2 types=04/4 01/200 names=FK,Name,]"},
    {"validity/DECIMAL.VAL",
     "v0C check[0 req] footer[key=1 ids=1,2,3,4 types=04/4 02/4 06/8 05/8 "
     "names=ID,Data,Number,Money,]"},
};

// Decode gets no field list here: these files carry their own in the footer, and it sizes the
// check values.
TEST(ValFixtures, DecodeAsCatalogued) {
  TW_REQUIRE_FIXTURES();
  for (const Catalogued& c : kCatalogue) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t> bytes = ReadFixture(c.file);
    // Ends the test on an unread fixture, so that the failure names the file instead of a decoding
    // error on empty input.
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(Summary(ValFile::Decode(bytes)), c.summary);
  }
}

// The .VAL copies bytes 0x2E, 0x60-0x63 and 0x64-0x65 of its .DB.
TEST(ValFixtures, StampsEqualTheDbHeader) {
  TW_REQUIRE_FIXTURES();
  for (const Catalogued& c : kCatalogue) {
    SCOPED_TRACE(c.file);
    std::string db = c.file;
    // The last three letters are swapped for an extension in the same case: "joins/fk1.val" gives
    // "joins/fk1.db" and "joins/A.VAL" gives "joins/A.DB". The cast is needed because islower is
    // undefined for a negative char.
    db.replace(db.size() - 3, 3, std::islower(uint8_t(db.back())) ? "db" : "DB");
    std::vector<uint8_t> dbBytes = ReadFixture(db);
    // Some pairs mix the case of their extensions, so an empty result for the upper-case name
    // leads to a second try with "db".
    if (dbBytes.empty()) dbBytes = ReadFixture(db.substr(0, db.size() - 2) + "db");
    // The last stamp read below is two bytes at 0x64, so 0x66 bytes are the least that keeps the
    // reads inside the buffer.
    ASSERT_GE(dbBytes.size(), 0x66u) << db;
    const ValStamps s = ValFile::Decode(ReadFixture(c.file)).stamps;
    EXPECT_EQ(s.changeCount, dbBytes[0x2E]);
    EXPECT_EQ(s.structureStamp, GetU32(&dbBytes[0x60]));
    EXPECT_EQ(s.nextFieldId, GetU16(&dbBytes[0x64]));
    // The same stamps must also come out of the decoded header, which is the way a new file gets
    // them.
    EXPECT_EQ(ValStamps::FromDb(FileHeader::Decode(dbBytes, FileKind::kDb, "DB")), s);
  }
}

// Stale bytes of a file: present markers (stale pointers: only zero/non-zero counts)
// and the leftovers after the NUL of a name slot.
struct StaleMap {
  std::vector<std::pair<size_t, size_t>> markers;  // offset, 4
  std::vector<std::pair<size_t, size_t>> slots;    // offset, size
  // MapStale leaves this list empty; MapStaleWithoutTableName moves the footer's table-name slot
  // into it.
  std::vector<std::pair<size_t, size_t>> any;      // offset, size: every byte
};

// Recomputes where each part lies by walking the decoded file in the order it is written: header,
// check entries, detail links, master side, footer. The position must advance by the exact size of
// each part, or all later offsets point at the wrong bytes. The offsets hold for any buffer with
// the same layout, which is why a map made from one file can be used to compare two.
StaleMap MapStale(const ValFile& v) {
  StaleMap m;
  size_t pos = kValHeaderSize;
  for (const ValCheckEntry& e : v.checks) {
    // Each of the five is a 4-byte marker in the fixed part of an entry.
    // OldLayoutReadsWithTheDbFieldList shows three of them at work: 0x0C for the minimum, 0x10 for
    // the maximum and 0x18 for the picture.
    for (size_t off : {0x04, 0x0C, 0x10, 0x14, 0x18}) m.markers.push_back({pos + off, 4});
    if (e.lookup) m.slots.push_back({pos + kValEntryFixedSize, kValLookupSize});
    size_t vs = 0;
    // The three values of an entry share one size, taken from its field in the footer. An entry
    // without values does not look its field up.
    if (e.minimum || e.maximum || e.defaultValue) vs = ValValueSize(v.footer.fields.at(e.fieldIndex));
    // An entry takes 0x1C fixed bytes plus the parts it has, and the picture counts its NUL. In
    // fields/logical.val the one entry has a 1-byte default, so the walk goes from 53 to 53 + 28 +
    // 1 = 82, where the footer starts.
    pos += kValEntryFixedSize + (e.lookup ? kValLookupSize : 0) + (e.minimum ? vs : 0) +
           (e.maximum ? vs : 0) + (e.defaultValue ? vs : 0) + (e.picture ? e.picture->size() + 1 : 0);
  }
  // A file without links has no link section at all, not even a zero count, and its footer follows
  // the check entries directly.
  if (v.HasLinks()) {
    // Skips the 2-byte count of detail links.
    pos += 2;
    for (size_t i = 0; i < v.detailLinks.size(); ++i, pos += ValDetailLink::kSize)
      for (auto slot : {std::pair<size_t, size_t>{0, 0x40}, {0x40, 0x72}, {0xD4, 0xC6}})
        m.slots.push_back({pos + slot.first, slot.second});
    // Skips the 2-byte master flag, which is there even when no master side follows.
    pos += 2;
    if (v.master) {
      // The block size includes the flag just passed, hence the - 2; the + 2 is the count of
      // dependents. In joins/primary.val the flag is at 55, so the block ends at 55 + 0xB8 = 239
      // and the first dependent starts at 241.
      pos += ValMaster::kBlockSize - 2 + 2;
      for (size_t i = 0; i < v.master->dependents.size(); ++i, pos += ValDependent::kSize)
        for (auto slot : {std::pair<size_t, size_t>{0, 0x40}, {0x40, 0x52}, {0x92, 0x72}})
          m.slots.push_back({pos + slot.first, slot.second});
    }
  }
  // The table name comes after 6 bytes of footer head and 4 bytes per field, 2 for its id and 2
  // for its type and size. The slot's length depends on the version: 261 bytes in version 0x0C, 79
  // in joins/fk1.val. This push has to stay last, as MapStaleWithoutTableName takes the slot from
  // the back of the list.
  m.slots.push_back({pos + 6 + 4 * v.footer.fields.size(), v.TableNameSlot()});
  return m;
}

// The same, with the whole footer table-name slot counted as stale: it only tells
// where the file was written.
StaleMap MapStaleWithoutTableName(const ValFile& v) {
  StaleMap m = MapStale(v);
  m.any.push_back(m.slots.back());
  m.slots.pop_back();
  return m;
}

// Positions where ours differs from theirs for any reason but a stale byte.
std::vector<size_t> NonStaleDifferences(const std::vector<uint8_t>& theirs,
                                        const std::vector<uint8_t>& ours, const StaleMap& m) {
  std::vector<size_t> diffs;
  // Files of different length give one position, the end of the shorter one. Returning here also
  // keeps the loops below from indexing past either buffer.
  if (theirs.size() != ours.size()) return {std::min(theirs.size(), ours.size())};
  std::vector<bool> stale(theirs.size(), false);
  // A marker is excused only when both sides are non-zero. If one side is zero, the files disagree
  // on whether the part exists, and the differing bytes are reported.
  for (auto [off, n] : m.markers)
    if (GetU32(&theirs[off]) != 0 && GetU32(&ours[off]) != 0)
      for (size_t i = 0; i < n; ++i) stale[off + i] = true;
  // These bytes are excused whatever either side holds.
  for (auto [off, n] : m.any)
    for (size_t i = 0; i < n; ++i) stale[off + i] = true;
  // Within a slot, a byte is excused when it lies after the first NUL of theirs and is zero in
  // ours. With "FK", NUL, "xy" against "FK" and three NULs, the last two positions are stale.
  for (auto [off, n] : m.slots) {
    bool afterNul = false;
    for (size_t i = 0; i < n; ++i) {
      // Tested before the flag is updated, so the terminating NUL itself must still match; a
      // longer name in ours shows up as a difference.
      if (afterNul && ours[off + i] == 0) stale[off + i] = true;
      if (theirs[off + i] == 0) afterNul = true;
    }
  }
  for (size_t i = 0; i < theirs.size(); ++i)
    if (theirs[i] != ours[i] && !stale[i]) diffs.push_back(i);
  return diffs;
}

TEST(ValFixtures, ReencodeByteForByte) {
  TW_REQUIRE_FIXTURES();
  for (const Catalogued& c : kCatalogue) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t> theirs = ReadFixture(c.file);
    const ValFile v = ValFile::Decode(theirs);
    const std::vector<uint8_t> ours = v.Encode();
    // The full map is used, so the text of the table name must survive here, unlike in the tests
    // that build a file themselves.
    EXPECT_THAT(NonStaleDifferences(theirs, ours, MapStale(v)), testing::IsEmpty());
    // Excused bytes must carry no meaning: the re-encoded file has to decode to an equal value
    // although those bytes may differ.
    EXPECT_EQ(ValFile::Decode(ours), v);
  }
}

// Our own files for a family shaped like joins/fk1 and its master joins/primary, built
// from the facts alone, equal the real ones.
TEST(ValFixtures, OwnDetailAndMasterEqualTheRealOnes) {
  TW_REQUIRE_FIXTURES();
  // Takes stamps and field list from the real .DB, which leaves the links as the one thing each
  // caller adds.
  auto forDb = [](const char* db) {
    ValFile v = ValFile::ForDb(FileHeader::Decode(ReadFixture(db), FileKind::kDb, "DB"));
    v.footer.tableName = "";  // informational: the real files hold a path of their maker
    return v;
  };
  ValFile fk1 = forDb("joins/fk1.db");
  // In order: link name, index name, index number, composite flag, master table, update rule,
  // delete rule, own fields, master fields. It is the link the catalogue shows as "reference
  // idx=FK/2/0 -> primary.db upd=1 del=0 2->1".
  ValDetailLink link{"reference", "FK", 2, 0, "primary.db", 1, 0, {2}, {1}};
  fk1.detailLinks = {link};
  const std::vector<uint8_t> theirs = ReadFixture("joins/fk1.val");
  EXPECT_THAT(NonStaleDifferences(theirs, fk1.Encode(), MapStaleWithoutTableName(fk1)), testing::IsEmpty());

  // The master's dependents, each derived from the detail side of its link, in the
  // order the real file lists them.
  const ValFile multiple = ValFile::Decode(ReadFixture("joins/multiple.val"));
  const ValFile fk2 = ValFile::Decode(ReadFixture("joins/fk2.val"));
  const ValFile fk3 = ValFile::Decode(ReadFixture("joins/fk3.val"));
  ValFile primary = forDb("joins/primary.db");
  // The table names keep the mixed case of the real file, "fk3.db" beside "fk2.DB", because names
  // are compared byte for byte. The two links of joins/multiple.val are not adjacent: its second
  // link comes first in the list and its first link last.
  primary.master = ValMaster{{1},
                             {ValDependent::ForLink(multiple.detailLinks[1], "multiple.DB"),
                              ValDependent::ForLink(fk2.detailLinks[0], "fk2.DB"),
                              ValDependent::ForLink(fk3.detailLinks[0], "fk3.db"),
                              ValDependent::ForLink(link, "fk1.DB"),
                              ValDependent::ForLink(multiple.detailLinks[0], "multiple.DB")}};
  EXPECT_THAT(NonStaleDifferences(ReadFixture("joins/primary.val"), primary.Encode(),
                                  MapStaleWithoutTableName(primary)),
              testing::IsEmpty());
}

// The supporting index of a link, as the real detail files name it.
TEST(ValFixtures, LinksNameTheirSupportingIndexAsParadoxDoes) {
  TW_REQUIRE_FIXTURES();
  struct Case { const char* file; size_t link; };
  // These cover the three ways an index is named. A link on one ordinary field takes that field's
  // name and number, as FK/2/0. A link on several fields takes the link's own name, number 0 and
  // the composite flag, as reference/0/1 for fields 2 and 4 of fk4. A link on the primary key, as
  // in secondary.val, has an empty name and two zeros.
  const Case kCases[] = {{"joins/fk1.val", 0},       {"joins/fk3.val", 0}, {"joins/fk4.val", 0},
                         {"joins/C.VAL", 1},         {"joins/multiple.val", 0},
                         {"secondary/secondary.val", 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    const ValFile v = ValFile::Decode(ReadFixture(c.file));
    const ValDetailLink& real = v.detailLinks.at(c.link);
    // The index name, index number and composite flag are not passed in; ForFields works them out
    // from the fields, the key and the field names. Comparing the whole link therefore tests
    // exactly those three.
    EXPECT_EQ(ValDetailLink::ForFields(real.name, real.masterTable, real.fields, real.masterFields,
                                       real.updateRule, real.deleteRule, v.footer.keyFields,
                                       v.footer.fieldNames),
              real);
  }
}

// Every fixture through the table descriptor and back gives the same file again (but
// stale bytes): checks with typed values, both sides of links, supporting indexes.
TEST(ValFixtures, ThroughTheDescriptorAndBack) {
  TW_REQUIRE_FIXTURES();
  for (const Catalogued& c : kCatalogue) {
    // fk4.val's footer names field 3 "B" where its .DB says "B1": ours follows the .DB.
    if (std::string(c.file) == "joins/fk4.val") continue;
    SCOPED_TRACE(c.file);
    std::string db = c.file;
    db.replace(db.size() - 3, 3, std::islower(uint8_t(db.back())) ? "db" : "DB");
    std::vector<uint8_t> dbBytes = ReadFixture(db);
    if (dbBytes.empty()) dbBytes = ReadFixture(db.substr(0, db.size() - 2) + "db");
    const FileHeader h = FileHeader::Decode(dbBytes, FileKind::kDb, "DB");
    // The descriptor's fields come from the .DB header and must be in place before ReadValInto,
    // which needs their types to turn check bytes into typed values.
    TableDesc desc;
    desc.name = "T";
    desc.keyFields = h.keyFields;
    for (size_t i = 0; i < h.fields.size(); ++i)
      desc.fields.push_back({h.fieldNames[i], *FieldTypeFromCode(h.fields[i].type), h.fields[i].size});
    const std::vector<uint8_t> theirs = ReadFixture(c.file);
    ReadValInto(ValFile::Decode(theirs), desc, c.file);
    // The header supplies what the descriptor does not hold, such as the stamps.
    const ValFile ours = MakeVal(h, desc);
    EXPECT_THAT(NonStaleDifferences(theirs, ours.Encode(), MapStaleWithoutTableName(ours)),
                testing::IsEmpty());
  }
}

TEST(ValDesc, ChecksAndLinksInTheDescriptorsTerms) {
  TW_REQUIRE_FIXTURES();
  // The caller states the fields by hand, so these cases need only the .VAL fixture. They are set
  // before the call because a byte such as 0x81 becomes Value(true) only once the field is known
  // to be logical.
  auto read = [](const char* val, std::vector<FieldDesc> fields, int keyFields) {
    TableDesc d;
    d.name = "T";
    d.fields = std::move(fields);
    d.keyFields = keyFields;
    ReadValInto(ValFile::Decode(ReadFixture(val)), d, val);
    return d;
  };
  const TableDesc logical = read("fields/logical.val", {{"BOOL", FieldType::kLogical, 1}}, 0);
  ASSERT_EQ(logical.checks.size(), 1u);
  // The descriptor counts fields from 1, so the file's check[0] becomes field 1 here. Parts that
  // are not set come back as an empty Value or an empty string.
  EXPECT_EQ(logical.checks[0], (ValidityCheck{1, true, Value(), Value(), Value(true), "", "", 0}));

  const TableDesc multiple = read("joins/multiple.val",
                                  {{"ID", FieldType::kAutoinc, 4}, {"FK", FieldType::kLong, 4},
                                   {"A", FieldType::kAlpha, 20}, {"FK2", FieldType::kLong, 4}}, 1);
  // Detail links come first in file order, then the master side. The file's update rule 1 reads as
  // kCascade and its delete rule 0 as kRestrict. In both roles the table's own fields are listed
  // before the other table's, so the master link to to_multiple.db has {1} and then {2}.
  EXPECT_THAT(multiple.links, testing::ElementsAre(
      Link{"fk2", LinkRole::kDetail, "primary.db", {4}, {1}, RiRule::kCascade, RiRule::kRestrict, "FK2"},
      Link{"fk_multiple_primary", LinkRole::kDetail, "primary.db", {2}, {1}, RiRule::kCascade,
           RiRule::kRestrict, "FK"},
      Link{"to_multiple", LinkRole::kMaster, "to_multiple.db", {1}, {2}, RiRule::kCascade,
           RiRule::kRestrict, "FK"}));

  // A value that does not fit its field is refused when the file is made.
  TableDesc bad = logical;
  bad.checks[0].defaultValue = Value(std::string("yes"));
  const FileHeader h = FileHeader::Decode(ReadFixture("fields/logical.db"), FileKind::kDb, "DB");
  EXPECT_THROW(MakeVal(h, bad), EngineError);
}

// Both sides of every link in the fixture set agree.
TEST(ValFixtures, BothSidesOfEachLinkAgree) {
  TW_REQUIRE_FIXTURES();
  // The table name is given apart from the .VAL path because it must be spelled as the master's
  // file spells it: "fk1.DB" for joins/fk1.val, but "to_multiple.db" for joins/to_multiple.val.
  struct Pair { const char* detail; const char* detailTable; size_t link; const char* master; };
  const Pair kPairs[] = {
      {"joins/fk1.val", "fk1.DB", 0, "joins/primary.val"},
      {"joins/fk4.val", "fk4.DB", 0, "joins/two.val"},
      {"joins/C.VAL", "C.DB", 0, "joins/A.VAL"},
      {"joins/C.VAL", "C.DB", 1, "joins/B.VAL"},
      {"joins/to_multiple.val", "to_multiple.db", 0, "joins/multiple.val"},
      {"secondary/secondary.val", "secondary.DB", 0, "secondary/primary.val"},
  };
  for (const Pair& p : kPairs) {
    SCOPED_TRACE(std::string(p.detail) + " -> " + p.master);
    const ValFile d = ValFile::Decode(ReadFixture(p.detail));
    const ValFile m = ValFile::Decode(ReadFixture(p.master));
    // Must stop the test on failure, since the lines below dereference the optional.
    ASSERT_TRUE(m.master.has_value());
    const ValDependent want = ValDependent::ForLink(d.detailLinks.at(p.link), p.detailTable);
    // A master can list dependents from several tables, five in joins/primary.val, so the wanted
    // one may stand anywhere in the list.
    EXPECT_THAT(m.master->dependents, testing::Contains(want));
    // Order counts: the link of fk4 maps 2,4 to 1,2, and two.val lists its key as 1,2.
    EXPECT_EQ(m.master->keyFields, d.detailLinks.at(p.link).masterFields);
  }
}

// Checks of every kind on one field, written and read back: payload order lookup,
// minimum, maximum, default, picture, and the sizes from the field list.
TEST(ValCodec, AllPartsOfOneEntryRoundTrip) {
  ValFile v;
  v.version = 0x0C;
  v.stamps = {7, 0x5F172E1F, 4};
  ValCheckEntry year;
  year.fieldIndex = 1;
  year.required = true;
  year.lookupOptions = 3;
  year.lookup = ValCheckEntry::MakeLookup("FILMS.DB");
  // The big-endian bytes of the double with the sign bit flipped: 1900.0 is 40 9D B0 followed by
  // zeros, and 0x40 becomes 0xC0.
  year.minimum = std::vector<uint8_t>{0xC0, 0x9D, 0xB0, 0, 0, 0, 0, 0};  // 1900
  year.maximum = std::vector<uint8_t>{0xC0, 0x9F, 0x3C, 0, 0, 0, 0, 0};  // 1999
  year.defaultValue = std::vector<uint8_t>{0xC0, 0x9F, 0x3C, 0, 0, 0, 0, 0};
  year.picture = "####";
  ValCheckEntry code;
  code.fieldIndex = 2;
  code.defaultValue = std::vector<uint8_t>(17, 0);  // BCD values take 17 bytes
  code.defaultValue->at(0) = 0xC2;
  v.checks = {year, code};
  // The order is key field count, ids, types with sizes, table name, field names. The names take 6
  // + 5 + 5 = 16 bytes with their NULs.
  v.footer = {0, {1, 2, 3}, {{0x01, 10}, {0x06, 8}, {0x17, 2}}, "FILMS.DB", {"Title", "Year", "Code"}};
  const std::vector<uint8_t> bytes = v.Encode();
  // 0x1C + 0x50 + 3 * 8 + 5, then 0x1C + 17; the footer: 6 + 12 + 261 + 16 of names.
  EXPECT_EQ(GetU32(&bytes[9]), 0x35u + 0x1C + 0x50 + 24 + 5 + 0x1C + 17);
  EXPECT_EQ(bytes.size(), GetU32(&bytes[9]) + 6 + 12 + 261 + 16);
  EXPECT_EQ(bytes[0x35 + 1], 5);  // picture length counts its NUL
  EXPECT_EQ(ValFile::Decode(bytes), v);
}

// Check values are the field's record bytes: the record codec writes and reads them.
TEST(ValCodec, CheckValuesAreRecordBytes) {
  struct Case { FieldType type; int size; Value value; std::vector<uint8_t> bytes; };
  // Numbers are stored big-endian with the top bit flipped: the short 1000 is 03 E8 and becomes 83
  // E8, the long -1 becomes 7F FF FF FF, and the money value 0 is 80 followed by zeros. Alpha
  // values are padded with NULs to the size of the field.
  const Case kCases[] = {
      {FieldType::kNumber, 8, Value(1900.0), {0xC0, 0x9D, 0xB0, 0, 0, 0, 0, 0}},
      {FieldType::kNumber, 8, Value(1999.0), {0xC0, 0x9F, 0x3C, 0, 0, 0, 0, 0}},
      {FieldType::kMoney, 8, Value(0.0), {0x80, 0, 0, 0, 0, 0, 0, 0}},
      {FieldType::kLogical, 1, Value(true), {0x81}},
      {FieldType::kShort, 2, Value(int32_t(1000)), {0x83, 0xE8}},
      {FieldType::kLong, 4, Value(int32_t(-1)), {0x7F, 0xFF, 0xFF, 0xFF}},
      {FieldType::kAlpha, 5, Value(std::string("ab")), {'a', 'b', 0, 0, 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(int(c.type));
    // The cast works because the FieldType enumerators have the same numbers as the type codes in
    // the file.
    const FieldInfo info{uint8_t(c.type), uint8_t(c.size)};
    ASSERT_EQ(ValValueSize(info), c.bytes.size());
    const FieldLayout f{c.type, c.size, 0, int(c.bytes.size())};
    std::vector<uint8_t> out(c.bytes.size(), 0);
    EncodeValue(f, c.value, out.data(), "T", "F", nullptr);
    EXPECT_EQ(out, c.bytes);
    EXPECT_EQ(DecodeValue(f, c.bytes.data(), nullptr), c.value);
  }
  // The size in a BCD field's description, 2 here, is not its length in bytes, so a value's length
  // has to come from ValValueSize and not from the field's size.
  EXPECT_EQ(ValValueSize({uint8_t(FieldType::kBcd), 2}), 17u);
  // Placed after the loop because the cases above use no fixture.
  TW_REQUIRE_FIXTURES();
  const ValFile logical = ValFile::Decode(ReadFixture("fields/logical.val"));
  const FieldLayout boolField{FieldType::kLogical, 1, 0, 1};
  EXPECT_EQ(DecodeValue(boolField, logical.checks.at(0).defaultValue->data(), nullptr), Value(true));
}

// An old-layout file (Paradox 3.0 tables): no footer, values sized from the .DB list.
TEST(ValCodec, OldLayoutReadsWithTheDbFieldList) {
  std::vector<uint8_t> f(0x35, 0xAA);  // the old header holds leftovers
  // Byte 0 is the change count, byte 1 the version and byte 2 the number of entries. The rest
  // keeps the 0xAA filler, so a reader that used other header bytes of this layout would go wrong.
  f[0] = 0x12;
  f[1] = 0x01;
  f[2] = 2;
  // Appends the fixed part of an entry; the caller must then append the payload in file order.
  // Positions are kept as offsets because the vector may move when it grows. The marker's value is
  // arbitrary, as only zero or non-zero counts.
  auto entry = [&](uint8_t field, std::initializer_list<size_t> markers, uint8_t pict) {
    const size_t at = f.size();
    f.resize(at + kValEntryFixedSize, 0);
    f[at] = field;
    f[at + 1] = pict;
    for (size_t m : markers) PutU32(&f[at + m], 0x11A70082);
  };
  entry(3, {0x0C, 0x10, 0x18}, 5);  // Year: minimum, maximum, picture
  for (uint8_t b : {0xC0, 0x9D, 0xB0, 0, 0, 0, 0, 0}) f.push_back(b);
  for (uint8_t b : {0xC0, 0x9F, 0x3C, 0, 0, 0, 0, 0}) f.push_back(b);
  for (char c : std::string("####")) f.push_back(uint8_t(c));
  f.push_back(0);
  entry(0, {}, 0);  // an empty entry, as DOS programs leave them
  // Entry field 3 is the last item here, a type 0x06 of 8 bytes, and that is what sizes its
  // minimum and maximum.
  const FieldInfo db[] = {{0x01, 25}, {0x01, 10}, {0x05, 8}, {0x06, 8}};
  const ValFile v = ValFile::Decode(f, db);
  EXPECT_EQ(Summary(v), "v01 check[3 min=C09DB00000000000 max=C09F3C0000000000 pic=####] "
                        "check[0] footer[key=0 ids= types=names=]");
  EXPECT_TRUE(v.checks[1].Empty());
  EXPECT_EQ(v.stamps.changeCount, 0x12);
  EXPECT_THROW(v.Encode(), std::invalid_argument);  // read only
  // Offset 53 is the first entry, right after the header. It has a minimum and a maximum, and
  // without a list their length is unknown.
  EXPECT_THAT([&] { ValFile::Decode(f); },
              testing::ThrowsMessage<FormatError>(
                  testing::StrEq("VAL at offset 53: values without a field list to size them")));
}

// Each case changes one place in a real file and leaves the rest intact, so that a single check in
// the decoder is responsible for the message.
struct Damage {
  const char* id;
  const char* file;
  size_t offset;              // where the bytes change (or the new size for a cut)
  std::vector<uint8_t> bytes;  // empty = cut the file at offset
  // The whole text is compared, offset and numbers included. In case 3.2 the false second entry is
  // read at 82, where the footer begins; its first byte, the field count 1, is taken for a field
  // index, hence "field index 1 of 1 fields".
  const char* message;
};

// For joins/fk1.val the layout is: link count at 53, link at 55, master flag at 535, footer at
// 537, end at 636. In case 2.1 the first link reads well and the second needs 480 bytes at 535,
// where 636 - 535 = 101 are left. The name area of 85 bytes in cases 1.5 and 4.1 is the 79-byte
// table-name slot and the 6 bytes of "ID" and "FK" with their NULs.
const Damage kDamage[] = {
    {"1.1 short header", "joins/fk1.val", 0x20, {}, "VAL at offset 0: needs 53 bytes, has 32"},
    {"1.2 version", "joins/fk1.val", 0x01, {0x05}, "VAL at offset 1: unknown version 5"},
    {"1.3 footer beyond the end", "joins/fk1.val", 0x09, {0x00, 0x10, 0x00, 0x00},
     "VAL at offset 9: footer offset 4096 outside the file"},
    {"1.4 RI behind the footer", "joins/fk1.val", 0x0D, {0x00, 0x03, 0x00, 0x00},
     "VAL at offset 13: RI offset 768 outside the file"},
    {"1.5 cut inside the footer", "joins/fk1.val", 0x260, {},
     "VAL at offset 541: field name area of 85 bytes does not match the file"},
    {"2.1 huge link count", "joins/fk1.val", 0x35, {0xFF, 0xFF},
     "VAL at offset 535: needs 480 bytes, has 101"},
    {"2.2 17 link fields", "joins/fk1.val", 0x35 + 2 + 0x19E, {17, 0},
     "VAL at offset 469: bad link field count 17"},
    {"2.3 master flag", "joins/fk1.val", 0x217, {2, 0},
     "VAL at offset 535: master flag 2, expected 0 or 1"},
    {"2.4 master key count", "joins/primary.val", 0x37 + 0x96, {0, 0},
     "VAL at offset 205: bad master key field count 0"},
    {"2.5 dependents past the footer", "joins/primary.val", 0x37 + 0xB8, {6, 0},
     "VAL at offset 1731: needs 298 bytes, has 101"},
    {"3.1 entry on a missing field", "fields/logical.val", 0x35, {0x07},
     "VAL at offset 53: check on field index 7 of 1 fields"},
    {"3.2 more entries than written", "fields/logical.val", 0x02, {2},
     "VAL at offset 82: check on field index 1 of 1 fields"},
    {"3.3 entry count short", "joins/C.VAL", 0x02, {1},
     "VAL at offset 81: entries end at 81, expected 109"},
    {"3.4 picture runs into the footer", "db/AREACODE.VAL", 0x56, {0xF0},
     "VAL at offset 113: needs 240 bytes, has 139"},
    {"4.1 field count beyond the names", "joins/fk1.val", 0x219, {0x30, 0x00},
     "VAL at offset 541: field name area of 85 bytes does not match the file"},
    {"4.2 name without NUL", "joins/fk1.val", 0x27B, {'X'},
     "VAL at offset 633: field name without its terminating NUL"},
};

TEST(ValCodec, DamagedFilesGiveTheExactError) {
  TW_REQUIRE_FIXTURES();
  for (const Damage& d : kDamage) {
    SCOPED_TRACE(d.id);
    // Read again for each case, so that one damage does not carry over to the next.
    std::vector<uint8_t> f = ReadFixture(d.file);
    ASSERT_FALSE(f.empty());
    // A cut shortens the file; the other cases overwrite in place and keep its length, so offsets
    // stay as in the real file.
    if (d.bytes.empty())
      f.resize(d.offset);
    else
      std::copy(d.bytes.begin(), d.bytes.end(), f.begin() + d.offset);
    EXPECT_THAT([&] { ValFile::Decode(f); },
                testing::ThrowsMessage<FormatError>(testing::StrEq(d.message)));
  }
}

// The calls come in the field order 3, 1, 2, then 3 and 2 again. The list must be sorted after
// insertion, a second entry for a field must replace the first as a whole, and an entry that sets
// nothing must remove the field.
TEST(ValCodec, SetCheckKeepsOneEntryPerFieldInFieldOrder) {
  ValFile v;
  auto entry = [](uint8_t field, bool required, const char* picture) {
    ValCheckEntry e;
    e.fieldIndex = field;
    e.required = required;
    if (picture) e.picture = picture;
    return e;
  };
  v.SetCheck(entry(3, true, nullptr));
  v.SetCheck(entry(1, false, "###"));
  v.SetCheck(entry(2, true, nullptr));
  v.SetCheck(entry(3, false, "&&"));   // replaces field 3's entry
  v.SetCheck(entry(2, false, nullptr));  // sets nothing: field 2 has no entry
  ASSERT_EQ(v.checks.size(), 2u);
  EXPECT_EQ(v.checks[0], entry(1, false, "###"));
  // Field 3 no longer has its required flag, which shows that the new entry is not merged with the
  // old one.
  EXPECT_EQ(v.checks[1], entry(3, false, "&&"));
}

TEST(ValCodec, NamesThatDoNotFitTheirSlotAreRefused) {
  ValFile v;
  v.footer = {0, {1}, {{0x04, 4}}, "T.DB", {"A"}};
  // With its NUL this name needs 65 bytes, one more than the 64 of the slot.
  v.detailLinks = {{std::string(64, 'n'), "A", 1, 0, "M.DB", 0, 0, {1}, {1}}};
  EXPECT_THROW(v.Encode(), std::length_error);
  v.detailLinks[0].name = std::string(63, 'n');  // the slot holds 63 characters + NUL
  // The longest name that fits must also come back whole, so the decoder has to accept a slot
  // whose NUL is its last byte.
  EXPECT_EQ(ValFile::Decode(v.Encode()), v);
  // The name is valid again by now, so the exception below comes from the field count. The decoder
  // refuses 17 link fields as well, in damage case 2.2.
  v.detailLinks[0].fields = std::vector<uint16_t>(17, 1);
  // Both lists grow together, which rules out a mismatch between their lengths as the cause.
  v.detailLinks[0].masterFields = std::vector<uint16_t>(17, 1);
  EXPECT_THROW(v.Encode(), std::length_error);
}

}  // namespace
}  // namespace engine::format
