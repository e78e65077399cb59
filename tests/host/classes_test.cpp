/*
 * Pins down the behaviour of the host's string lists, pointer list and component tree that other
 * code can lean on. The string list cases fill a list under certain sort, case and duplicate
 * settings, then compare its lines in index order or expect a host exception. The component cases
 * build small ownership trees and watch who frees whom, with a log that outlives the tree. Each
 * test builds its own objects, so none depends on another having run.
 */
#include "host/classes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace host {
namespace {

std::vector<std::string> Lines(const TStrings& s) {
  std::vector<std::string> v;
  for (int i = 0; i < s.Count(); ++i) v.push_back(s.Strings(i));
  return v;
}

// Dept goes in and dept is dropped as its equal; Area sorts before it, b falls between them, and
// AREA is dropped. The first spelling met is the one kept.
TEST(TStringList, SortedIgnoresCaseAndDuplicatesKeepingTheFirstMet) {
  TStringList list;
  list.SetSorted(true);
  list.SetDuplicates(dupIgnore);
  for (const char* s : {"Dept", "dept", "Area", "b", "AREA"}) list.Add(s);
  EXPECT_THAT(Lines(list), testing::ElementsAre("Area", "b", "Dept"));
}

TEST(TStringList, SortedDuplicatesErrorAndAccept) {
  TStringList list;
  list.SetSorted(true);
  list.SetDuplicates(dupError);
  list.Add("x");
  // x and X are equal without case, so the second is refused and the list still holds one entry.
  // Under dupAccept the same Add brings it to two.
  EXPECT_THROW(list.Add("X"), EStringListError);
  list.SetDuplicates(dupAccept);
  list.Add("X");
  EXPECT_EQ(list.Count(), 2);
}

// By byte value capitals come first: A is 65, B 66, a 97 and b 98.
TEST(TStringList, CaseSensitiveSortOrdersByByteValue) {
  TStringList list;
  list.SetCaseSensitive(true);
  list.SetSorted(true);
  for (const char* s : {"b", "B", "a", "A"}) list.Add(s);
  EXPECT_THAT(Lines(list), testing::ElementsAre("A", "B", "a", "b"));
}

// A caller who picks the position could break the sort order, so both calls are refused, even at
// index 0 of an empty list.
TEST(TStringList, InsertIntoSortedListIsRefused) {
  TStringList list;
  list.SetSorted(true);
  EXPECT_THROW(list.Insert(0, "a"), EStringListError);
  list.Add("a");
  EXPECT_THROW(list.SetStrings(0, "b"), EStringListError);
}

TEST(TStringList, IndexErrorsCarryTheIndex) {
  TStringList list;
  list.Add("a");
  EXPECT_THAT([&] { list.Strings(3); },
              testing::ThrowsMessage<EListError>(testing::StrEq("List index out of bounds (3)")));
  EXPECT_THROW(list.Delete(-1), EListError);
}

// A break ends a line and does not start another, so "a\n" is one line and "\n" is one empty line.
// A carriage return followed by a line feed counts as a single break.
TEST(TStrings, SetTextSplitsAtEveryKindOfLineBreak) {
  struct Case { const char* text; std::vector<std::string> lines; };
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"a\n\nb", {"a", "", "b"}},
      {"\n", {""}},
      {"a\r\n\r\n", {"a", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TStringList list;
    list.SetText(c.text);
    EXPECT_EQ(Lines(list), c.lines);
  }
}

TEST(TStrings, FilesRoundTripAndFaultsAreHostErrors) {
  const std::string dir = testing::TempDir();
  const std::string file = dir + "/host_strings_roundtrip.txt";
  TStringList out;
  // The byte 0xE9 is not valid UTF-8 by itself, so the round trip shows that bytes pass through
  // unconverted.
  out.SetText("a\r\nb\n\xe9");
  out.SaveToFile(file);
  TStringList in;
  in.LoadFromFile(file);
  EXPECT_EQ(Lines(in), Lines(out));
  // Reading a directory fails in the stream buffer: the host's read error, not a std one.
  EXPECT_THAT([&] { in.LoadFromFile(dir); },
              testing::ThrowsMessage<EReadError>(testing::StrEq("Cannot read file \"" + dir + "\"")));
  EXPECT_THROW(in.LoadFromFile(dir + "/no/such/file"), EFOpenError);
  EXPECT_THROW(out.SaveToFile(dir + "/no/such/dir/file"), EFOpenError);
}

// The list holds pointers it does not own, here one to a local variable. Remove returns the index
// the item had.
TEST(TList, IndexedAccessOutsideTheListRaises) {
  TList<int> list;
  int a = 1;
  list.Add(&a);
  EXPECT_EQ(list.Items(0), &a);
  EXPECT_THROW(list.Items(1), EListError);
  EXPECT_THROW(list.Insert(3, &a), EListError);
  EXPECT_EQ(list.Remove(&a), 0);
  EXPECT_EQ(list.Count(), 0);
}

struct Probe : TComponent {
  Probe(TComponent* owner, std::vector<std::string>* log, std::string tag)
      : TComponent(owner), log_(log), tag_(std::move(tag)) {}
  // This body runs before the base destructor frees the owned components, so a parent's tag is
  // logged ahead of its children's.
  ~Probe() override { log_->push_back(tag_); }
  std::vector<std::string>* log_;
  std::string tag_;
};

TEST(TComponent, OwnerFreesOwnedComponentsLastFirst) {
  std::vector<std::string> log;
  auto* root = new Probe(nullptr, &log, "root");
  new Probe(root, &log, "a");
  auto* b = new Probe(root, &log, "b");
  new Probe(b, &log, "b.child");
  new Probe(root, &log, "c");
  // Only direct children count: b.child belongs to b.
  EXPECT_EQ(root->ComponentCount(), 3);
  delete root;
  EXPECT_THAT(log, testing::ElementsAre("root", "c", "b", "b.child", "a"));
}

TEST(TComponent, ComponentFreedFirstLeavesItsOwner) {
  TComponent owner(nullptr);
  auto* child = new TComponent(&owner);
  child->SetName("Child");
  EXPECT_EQ(owner.FindComponent("child"), child);
  // The child takes itself off its owner's list; otherwise the owner's destructor would free it a
  // second time.
  delete child;
  EXPECT_EQ(owner.ComponentCount(), 0);
  EXPECT_EQ(owner.FindComponent("Child"), nullptr);
}

TEST(TComponent, SiblingNamesAreUnique) {
  TComponent owner(nullptr);
  auto* a = new TComponent(&owner);
  auto* b = new TComponent(&owner);
  a->SetName("Query1");
  EXPECT_THAT([&] { b->SetName("QUERY1"); },
              testing::ThrowsMessage<Exception>(testing::StrEq("A component named QUERY1 already exists")));
}

}  // namespace
}  // namespace host
