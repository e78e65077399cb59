/*
 * Checks the tree matcher from three sides: how nodes are built and copied, which texts a tree
 * accepts, and which result lines it leaves. The Validate helper runs a text through both the
 * production node and the plain matcher and demands equal answers, lines and positions, so its
 * callers test a case against a second implementation as well as against the written expectation.
 * Trees grow from the leaves up, and a parent keeps copies of its children, which is why
 * temporaries can be passed in as raw pointers. The closing tests ask one TQRVMatcher about many
 * pieces of a single text.
 */
#include "parser/qrvparser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/exceptions.h"
#include "tests/parser/reference_matcher.h"
#include "tests/parser/tree_builders.h"

namespace {

using namespace qrvParser;
using namespace qrvTest;
using host::TStringList;
using testing::ElementsAre;
using testing::IsEmpty;

// What one call gave: the answer and the lines as plain strings, so that tests can compare them
// with ElementsAre.
struct Outcome {
  bool matched;
  std::vector<std::string> lines;
};

// Production Validation, checked against the plain matcher on the same call.
Outcome Validate(TQRVParser& root, const std::string& text) {
  TStringList lines;
  // Both positions start at the same value, one that no match writes. If only one matcher writes
  // its position, the comparison below fails.
  std::int32_t position = -7;
  const bool matched = root.Validation(text, lines, position);
  TStringList expected;
  std::int32_t expectedPosition = -7;
  qrvReference::TReferenceMatcher reference;
  // The text is printed on a mismatch because some tests call this in a loop and ignore the
  // returned outcome.
  EXPECT_EQ(matched, reference.Validation(&root, text, expected, expectedPosition)) << text;
  EXPECT_EQ(Lines(lines), Lines(expected)) << text;
  EXPECT_EQ(position, expectedPosition) << text;
  return {matched, Lines(lines)};
}

// ---- building

TEST(TQRVParserBuild, CreateMakesAnEmptyLeaf) {
  TQRVParser node;
  EXPECT_EQ(node.Operator, opNone);
  EXPECT_FALSE(node.Optional);
  EXPECT_EQ(node.RepeatCount, 0);
  EXPECT_EQ(node.MatchTo, "");
  EXPECT_EQ(node.MatchType, mtNone);
  EXPECT_EQ(node.Parsers.Count(), 0);
  EXPECT_EQ(node.ParserName, "");
  EXPECT_FALSE(node.CaseInsensitive);
  EXPECT_EQ(node.ClassName(), "TQRVParser");
}

// A positive count adds that many leaves, and each still stores the full count: 3 gives three
// leaves with RepeatCount 3. Zero means repeatable and still needs one leaf to repeat, while a
// negative count adds nothing.
TEST(TQRVParserBuild, AddToListAppendsRepeatCountLeaves) {
  struct Case {
    const char* id;
    std::int32_t repeatCount;
    int added;
  };
  const Case cases[] = {{"1.1", 3, 3}, {"1.2", 1, 1}, {"1.3", 0, 1}, {"1.4", -1, 0}, {"1.5", -5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    TQRVParser parent;
    parent.AddToList("word", operAnd, true, c.repeatCount, "abc", mtDigit, false);
    ASSERT_EQ(parent.Parsers.Count(), c.added);
    for (const TQRVParser* leaf : parent.Parsers) {
      EXPECT_EQ(leaf->RepeatCount, c.repeatCount);
      EXPECT_EQ(leaf->Operator, operAnd);
      EXPECT_TRUE(leaf->Optional);
      EXPECT_EQ(leaf->MatchTo, "abc");
      EXPECT_EQ(leaf->MatchType, mtDigit);
      EXPECT_EQ(leaf->ParserName, "WORD                ");
      EXPECT_EQ(leaf->Parsers.Count(), 0);
    }
  }
}

// A stored name is either empty or exactly 20 bytes, which keeps the value column of the result
// lines fixed. Names of blanks and tabs alone count as empty, a leading blank in a real name is
// kept, longer names are cut, and only ASCII letters change case.
TEST(TQRVParserBuild, SetParserNamePadsCutsAndUpperCases) {
  struct Case {
    const char* id;
    std::string name;
    std::string stored;
  };
  const Case cases[] = {
      {"2.1", "", ""},
      {"2.2", "    ", ""},
      {"2.3", " \t ", ""},
      {"2.4", " id", " ID                 "},
      {"2.5", "NormalColumn", "NORMALCOLUMN        "},
      {"2.6", "abcdefghijklmnopqrstuvwxy", "ABCDEFGHIJKLMNOPQRST"},
      {"2.7", "PRIMARY KEY", "PRIMARY KEY         "},
      {"2.8", "exactly_twenty_chars", "EXACTLY_TWENTY_CHARS"},
      {"2.9", "\xe9t\xe9", "\xe9T\xe9                 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    TQRVParser node;
    // Starts from a name already set, so the empty cases prove that the old name is cleared and
    // not just left alone.
    node.ParserName = "OLD";
    node.SetParserName(c.name);
    EXPECT_EQ(node.ParserName, c.stored);
  }
}

// The flag and the keyword must stay in step, because matching upper-cases the text but not the
// keyword. Both setters take care of it: turning the flag on converts the stored keyword, and
// setting a keyword converts it while the flag is on.
TEST(TQRVParserBuild, CaseInsensitiveNodesHoldTheirKeywordUpperCased) {
  TQRVParser parent;
  parent.AddToList("", operAnd, false, 1, "not null", mtNone, true);
  TQRVParser* leaf = parent.Parsers.Items(0);
  EXPECT_EQ(leaf->MatchTo, "NOT NULL");
  // Turning the flag off cannot bring the old spelling back, since only the upper-cased form was
  // stored.
  leaf->SetCaseInsensitive(false);
  EXPECT_EQ(leaf->MatchTo, "NOT NULL");
  EXPECT_FALSE(leaf->CaseInsensitive);
  leaf->SetMatchTo("abc");
  EXPECT_EQ(leaf->MatchTo, "abc");
  leaf->SetCaseInsensitive(true);
  EXPECT_EQ(leaf->MatchTo, "ABC");
  leaf->SetMatchTo("xyz");
  EXPECT_EQ(leaf->MatchTo, "XYZ");
}

// AddParser takes a deep copy, so a source can be extended and added again. Here the first copy
// keeps one child and the second has two. A change to the source after the call does not reach a
// tree that already holds it.
TEST(TQRVParserBuild, AddParserCopiesTheStateAtTheMomentOfTheCall) {
  TQRVParser source;
  source.Operator = operOr;
  source.Optional = true;
  source.RepeatCount = 0;
  source.SetParserName("kind");
  source.AddToList("a", operAnd, false, 1, "x", mtNone, true);
  TQRVParser root;
  root.AddParser(&source);
  source.AddToList("b", operAnd, false, 1, "y", mtNone, false);
  root.AddParser(&source);

  ASSERT_EQ(root.Parsers.Count(), 2);
  const TQRVParser* early = root.Parsers.Items(0);
  const TQRVParser* late = root.Parsers.Items(1);
  EXPECT_EQ(early->Parsers.Count(), 1);
  EXPECT_EQ(late->Parsers.Count(), 2);
  EXPECT_EQ(early->Operator, operOr);
  EXPECT_TRUE(early->Optional);
  EXPECT_EQ(early->RepeatCount, 0);
  EXPECT_EQ(early->ParserName, "KIND                ");
  EXPECT_EQ(early->Parsers.Items(0)->MatchTo, "X");
  EXPECT_TRUE(early->Parsers.Items(0)->CaseInsensitive);
  // Different addresses show that the children were copied too, and not shared with the source.
  EXPECT_NE(early->Parsers.Items(0), source.Parsers.Items(0));
  EXPECT_EQ(source.Parsers.Count(), 2);
}

// A root owns its copies, and the caller still owns the sources. Adding the same source twice must
// give two separate copies, or root would free one node twice.
TEST(TQRVParserBuild, FreeingARootFreesItsCopiesButNotTheirSources) {
  auto source = Seq("inner", {Kw("a").get()});
  {
    auto root = Seq("outer", {source.get(), source.get()});
    EXPECT_EQ(root->Parsers.Count(), 2);
  }  // the copies go with root (the sanitizer build reports a leak or double free)
  EXPECT_EQ(source->Parsers.Items(0)->MatchTo, "a");
}

// ---- matching: the worked examples

TEST(TQRVParserMatch, SequenceOfWordAndNumberGivesTheDigitToTheLastChild) {
  // The word class also accepts digits, so WORD first takes all of "ab12" and leaves NUM an empty
  // rest, which a required leaf refuses. One character shorter, "ab1" and "2" fit. For "ab" no
  // division leaves a digit, so the match fails.
  auto item = Seq("ITEM", {Cls(mtObjectName, false, "WORD").get(), Cls(mtDigit, false, "NUM").get()});
  Outcome ab12 = Validate(*item, "ab12");
  EXPECT_TRUE(ab12.matched);
  EXPECT_THAT(ab12.lines, ElementsAre(L("WORD", "ab1"), L("NUM", "2")));
  EXPECT_FALSE(Validate(*item, "ab").matched);
}

// TIME standing before TIMESTAMP does no harm, because an alternative must cover the whole piece
// and not just its start. For "(times)" KIND can take "time", but then "s)" is left for the
// closing bracket. The KIND line is written from the text as the root sees it, so its case
// survives.
TEST(TQRVParserMatch, AlternativesSeeTheWholePieceAndKeepItsCase) {
  auto kind = Alt("KIND", {Kw("TIME", true).get(), Kw("TIMESTAMP", true).get()});
  auto root = Seq("", {Kw("(").get(), kind.get(), Kw(")").get()});
  Outcome time = Validate(*root, "(time)");
  EXPECT_TRUE(time.matched);
  EXPECT_THAT(time.lines, ElementsAre(L("KIND", "time")));
  Outcome stamp = Validate(*root, "(TimeStamp)");
  EXPECT_THAT(stamp.lines, ElementsAre(L("KIND", "TimeStamp")));
  EXPECT_FALSE(Validate(*root, "(times)").matched);
}

// The repeat count 0 lets the comma group run once per further column, and its optional flag lets
// "(a)" pass without it. Once a comma is taken a column must follow, so "(a,)" fails.
TEST(TQRVParserMatch, RepeatableGroupCollectsAColumnList) {
  auto tail = Seq("", {Cls(mtObjectName).get()}, true);
  // A name is a letter followed by an optional tail, so "b2" splits into "b" and "2" but is
  // reported as one COL value.
  auto col = Seq("COL", {Cls(mtMixed).get(), tail.get()});
  auto more = Seq("", {Blanks().get(), Kw(",").get(), Blanks().get(), col.get(), Blanks().get()},
                  true, 0);
  auto root = Seq("", {Kw("(").get(), col.get(), more.get(), Kw(")").get()});
  EXPECT_THAT(Validate(*root, "(a, b2 ,c)").lines,
              ElementsAre(L("COL", "a"), L("COL", "b2"), L("COL", "c")));
  Outcome single = Validate(*root, "(a)");
  EXPECT_TRUE(single.matched);
  EXPECT_THAT(single.lines, ElementsAre(L("COL", "a")));
  EXPECT_FALSE(Validate(*root, "(a,)").matched);
}

// In "AB" the optional group matches the empty piece between the keywords and still gets its line.
// A reader of the lines therefore cannot take the presence of a TAG line as proof of a value.
TEST(TQRVParserMatch, OptionalNamedGroupReportsAnEmptyValue) {
  auto tag = Seq("TAG", {Cls(mtDigit).get()}, true);
  auto root = Seq("", {Kw("A").get(), tag.get(), Kw("B").get()});
  EXPECT_THAT(Validate(*root, "AB").lines, ElementsAre(L("TAG", "")));
  EXPECT_THAT(Validate(*root, "A12B").lines, ElementsAre(L("TAG", "12")));
}

// ---- matching: edge cases

TEST(TQRVParserMatch, EmptyTextGivesTheOptionalFlagOfAnyNode) {
  // The empty text is decided by the node's own Optional flag before its children are looked at. A
  // required group therefore refuses it even when all its children are optional.
  auto allOptional = Seq("", {Cls(mtDigit, true, "D").get()});
  auto optionalGroup = Seq("", {Cls(mtDigit, false, "D").get()}, true);
  struct Case {
    const char* id;
    TQRVParser* node;
    bool matched;
  };
  auto requiredLeaf = Cls(mtDigit);
  auto optionalLeaf = Cls(mtDigit, true);
  auto requiredKeyword = Kw("x");
  const Case cases[] = {{"3.1", allOptional.get(), false},
                        {"3.2", optionalGroup.get(), true},
                        {"3.3", requiredLeaf.get(), false},
                        {"3.4", optionalLeaf.get(), true},
                        {"3.5", requiredKeyword.get(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Outcome empty = Validate(*c.node, "");
    EXPECT_EQ(empty.matched, c.matched);
    EXPECT_THAT(empty.lines, IsEmpty());
  }
}

// On failure a character class reports the 1-based place of the first character it refuses, as 4
// for "123a5". A keyword reports 1 wherever the difference lies. The plain matcher resumes with a
// piece of position - 1 characters, so these numbers steer its search.
TEST(TQRVParserMatch, LeavesAcceptExactlyTheirLanguage) {
  struct Case {
    const char* id;
    Node leaf;
    std::string text;
    bool matched;
    std::int32_t position;  // written on failure only
  };
  Case cases[] = {
      {"4.1", Kw("NULL", true), "NULL", true, -7},
      {"4.2", Kw("NULL", true), "nUlL", true, -7},
      {"4.3", Kw("NULL", true), "NULLS", false, 1},
      {"4.4", Kw("NULL", true), "NUL", false, 1},
      {"4.5", Kw("NULL"), "null", false, 1},
      {"4.6", Cls(mtSpaces), "   ", true, -7},
      {"4.7", Cls(mtSpaces), " \t ", false, 2},
      {"4.8", Cls(mtDigit), "123a5", false, 4},
      {"4.9", Cls(mtMixed), "abZ_", false, 4},
      {"4.10", Cls(mtObjectName), "a_9Z", true, -7},
      {"4.11", Cls(mtAllChars), "!~x", true, -7},
      {"4.12", Cls(mtAllChars), "a b", false, 2},
      {"4.13", Cls(mtAllChars), std::string("a\x7f"), false, 2},
      {"4.14", Cls(mtNone), "a", false, 1},
      {"4.15", Cls(mtUpper), "ABc", false, 3},
      {"4.16", Cls(mtLower), "abC", false, 3},
      {"4.17", Cls(mtLower), "abc", true, -7},
      {"4.18", Cls(mtObjectName), std::string("a\0b", 3), false, 2},
      {"4.19", Cls(mtMixed), "\xc4", false, 1},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.id);
    TStringList lines;
    std::int32_t position = -7;
    // This direct call pins the exact position and shows that a leaf writes no line for itself.
    // The Validate call below then repeats the case against the plain matcher.
    EXPECT_EQ(c.leaf->Validation(c.text, lines, position), c.matched);
    EXPECT_EQ(position, c.position);
    EXPECT_THAT(Lines(lines), IsEmpty());
    Validate(*c.leaf, c.text);
  }
}

// Only leaves write a position. A caller that sets it to the current piece length beforehand
// therefore steps down by one character after a group fails.
TEST(TQRVParserMatch, GroupsLeaveThePositionAlone) {
  auto root = Seq("", {Kw("A").get(), Cls(mtDigit).get()});
  TStringList lines;
  std::int32_t position = 42;
  EXPECT_FALSE(root->Validation("Ax", lines, position));
  EXPECT_EQ(position, 42);
}

// The last child gets the rest undivided, so "ab!!" fails although it begins with a valid "ab!".
// An only child is also the last one and must cover the whole text.
TEST(TQRVParserMatch, LastChildTakesTheWholeRestAndSingleChildIsThatChild) {
  auto root = Seq("", {Cls(mtMixed, false, "W").get(), Kw("!", false, false, "BANG").get()});
  EXPECT_THAT(Validate(*root, "ab!").lines, ElementsAre(L("W", "ab"), L("BANG", "!")));
  EXPECT_FALSE(Validate(*root, "ab!!").matched);
  auto single = Seq("", {Cls(mtDigit, false, "D").get()});
  EXPECT_THAT(Validate(*single, "42").lines, ElementsAre(L("D", "42")));
  EXPECT_FALSE(Validate(*single, "4 2").matched);
}

TEST(TQRVParserMatch, AlternativesRejectWhatOnlyAPrefixWouldCover) {
  // Neither alternative may leave anything over: "ABC" keeps a "C" after the keyword, and "12a" an
  // "a" after the digits.
  auto root = Alt("", {Kw("AB", false, false, "X").get(), Cls(mtDigit, false, "D").get()});
  EXPECT_FALSE(Validate(*root, "ABC").matched);
  EXPECT_FALSE(Validate(*root, "12a").matched);
  EXPECT_THAT(Validate(*root, "AB").lines, ElementsAre(L("X", "AB")));
}

TEST(TQRVParserMatch, FailedTriesLeaveNoLines) {
  // The first division gives WORD "abc" and a matching NUM; the last child then fails,
  // and so does every later division.
  auto inner = Seq("PAIR", {Cls(mtMixed, false, "WORD").get(), Cls(mtDigit, false, "NUM").get()});
  auto root = Seq("", {inner.get(), Kw(";").get()});
  TStringList lines;
  // An earlier line in the list shows that a failed call neither adds to the caller's results nor
  // clears them.
  lines.Add("kept");
  std::int32_t position = 0;
  EXPECT_FALSE(root->Validation("abc12;x", lines, position));
  EXPECT_THAT(Lines(lines), ElementsAre("kept"));
  // Lines come in the order in which nodes complete, so the parts WORD and NUM stand before the
  // PAIR that contains them.
  EXPECT_THAT(Validate(*root, "abc12;").lines,
              ElementsAre(L("WORD", "abc"), L("NUM", "12"), L("PAIR", "abc12")));
}

TEST(TQRVParserMatch, FirstCompleteDivisionWinsWithLongestPiecesFirst) {
  // Both divisions of "aaa" work; the first child takes the longest piece.
  auto root = Seq("", {Cls(mtMixed, false, "X").get(), Cls(mtMixed, true, "Y").get()});
  EXPECT_THAT(Validate(*root, "aaa").lines, ElementsAre(L("X", "aaa"), L("Y", "")));
  // A group child is offered the whole rest first.
  auto group = Seq("G", {Cls(mtMixed).get(), Cls(mtMixed, true).get()});
  auto two = Seq("", {group.get(), Cls(mtMixed, true, "R").get()});
  EXPECT_THAT(Validate(*two, "abc").lines, ElementsAre(L("G", "abc"), L("R", "")));
}

// For "ABC" the keyword K first takes "AB", which leaves only "C" for REST. The search then drops
// to length 0, K counts as absent, and REST gets the full "ABC". In "ABABC" the first try already
// fits, so K keeps its value.
TEST(TQRVParserMatch, OptionalKeywordIsAlsoTriedAsAbsent) {
  auto root = Seq("", {Kw("AB", false, true, "K").get(), Kw("ABC", false, false, "REST").get()});
  EXPECT_THAT(Validate(*root, "ABC").lines, ElementsAre(L("K", ""), L("REST", "ABC")));
  EXPECT_THAT(Validate(*root, "ABABC").lines, ElementsAre(L("K", "AB"), L("REST", "ABC")));
}

TEST(TQRVParserMatch, RepetitionIsGreedyAndEachRepetitionReportsItsLines) {
  // Repeat count 0 on a group allows any number of repetitions. After "1;" the same child is tried
  // on "22;333;x" before the next child gets a turn, and TAIL receives the "x" that no further
  // ITEM can take.
  auto item = Seq("ITEM", {Cls(mtDigit).get(), Kw(";").get()}, false, 0);
  auto root = Seq("", {item.get(), Cls(mtMixed, true, "TAIL").get()});
  EXPECT_THAT(Validate(*root, "1;22;333;x").lines,
              ElementsAre(L("ITEM", "1;"), L("ITEM", "22;"), L("ITEM", "333;"), L("TAIL", "x")));
  // The last child does not repeat.
  auto last = Seq("", {Kw("-").get(), item.get()});
  // As the last child the item must cover "1;2;" in one go, and repetition is not considered
  // there.
  EXPECT_FALSE(Validate(*last, "-1;2;").matched);
  EXPECT_TRUE(Validate(*last, "-1;").matched);
}

TEST(TQRVParserMatch, CaseInsensitiveGroupsUpperCaseTheValuesBelowThem) {
  auto word = Cls(mtUpper, false, "WORD");
  auto group = Group(operAnd, false, 1, "G", {word.get(), Kw("X", false, false, "K").get()}, true);
  auto root = Seq("", {group.get(), Cls(mtDigit, false, "N").get()});
  // mtUpper sees the upper-cased text inside the case-insensitive group; G's own value
  // keeps the case as written.
  EXPECT_THAT(Validate(*root, "abx7").lines,
              ElementsAre(L("WORD", "AB"), L("K", "X"), L("G", "abx"), L("N", "7")));
  // With "ab" in the group WORD would need an "X" behind it, so upper-casing alone does not make
  // the text fit.
  EXPECT_FALSE(Validate(*root, "ab7").matched);
}

TEST(TQRVParserMatch, KeywordStoredInLowerCaseNeverMatchesInACaseInsensitiveNode) {
  auto root = Seq("", {Kw("abc").get()});
  root->Parsers.Items(0)->CaseInsensitive = true;  // set directly: MatchTo stays lower-case
  // Only the text is upper-cased before the comparison, so "ABC" is held against the stored "abc"
  // and neither spelling can be equal to it.
  EXPECT_FALSE(Validate(*root, "abc").matched);
  EXPECT_FALSE(Validate(*root, "ABC").matched);
}

TEST(TQRVParserMatch, NonAsciiAndControlBytesAreOrdinaryNonMatchingCharacters) {
  auto root = Seq("", {Cls(mtMixed, false, "W").get(), Cls(mtAllChars, true, "R", 0).get()});
  // The explicit length keeps the zero byte and the "b" behind it in the string. A plain literal
  // would end at the zero.
  const std::string texts[] = {std::string("a\0b", 3), "a\xff", "a\tb", "\xe4", "a~!"};
  // No outcome is written down for these texts; the check is that both matchers agree on them.
  for (const std::string& text : texts) Validate(*root, text);
  EXPECT_THAT(Validate(*root, "a~!").lines, ElementsAre(L("W", "a"), L("R", "~!")));
}

// ---- the other public operations

TEST(TQRVParserOps, BeforeParsingCheckPicksTheFirstLengthWorthTrying) {
  struct Case {
    const char* id;
    Node child;
    std::string text;
    std::int32_t candidate;
    bool canMatch;
  };
  Case cases[] = {
      {"5.1", Kw("NOT", true), "not null", 3, true},
      {"5.2", Kw("NOT", true), "no", 2, false},
      {"5.3", Kw("NOT", true, true), "nix", 0, true},
      {"5.4", Kw("NOT"), "not", 3, false},
      {"5.5", Cls(mtDigit), "123ab", 3, true},
      {"5.6", Cls(mtDigit), "x1", 0, true},
      {"5.7", Cls(mtSpaces), "", 0, true},
      {"5.8", Cls(mtNone), "abc", 3, true},
      {"5.9", Seq("", {Kw("x").get()}), "yyyy", 4, true},
      {"5.10", Cls(mtAllChars), "ab c", 2, true},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto parent = Seq("", {c.child.get(), Kw("z").get()});
    // The candidate is read as well as written: it must come in as the text length, because groups
    // and failed required keywords leave it as it is.
    std::int32_t candidate = static_cast<std::int32_t>(c.text.size());
    bool canMatch = true;
    parent->BeforeParsingCheck(0, c.text, candidate, canMatch);
    EXPECT_EQ(candidate, c.candidate);
    EXPECT_EQ(canMatch, c.canMatch);
    std::int32_t refCandidate = static_cast<std::int32_t>(c.text.size());
    bool refCanMatch = true;
    qrvReference::TReferenceMatcher().BeforeParsingCheck(parent.get(), 0, c.text, refCandidate,
                                                         refCanMatch);
    EXPECT_EQ(candidate, refCandidate);
    EXPECT_EQ(canMatch, refCanMatch);
  }
}

// Name field, three blanks and a colon make 24 characters, so a value starts at the same offset in
// each line. An empty value still gives a line, and a node without a name gives none.
TEST(TQRVParserOps, AddToResultWritesNamedNodesOnly) {
  TQRVParser root;
  auto named = Kw("x", false, false, "Tag");
  auto unnamed = Kw("x");
  TStringList lines;
  root.AddToResult(lines, named.get(), "value");
  root.AddToResult(lines, unnamed.get(), "ignored");
  root.AddToResult(lines, named.get(), "");
  EXPECT_THAT(Lines(lines), ElementsAre("TAG                    :value", "TAG                    :"));
  EXPECT_EQ(lines.Strings(1).size(), 24u);
}

// Parse divides the text among the children from the given index to the last, so "12B" fits from
// index 1 while "A12B" does not. ROOT has a name but gets no line, since a node's line is written
// by whoever matched it as a child.
TEST(TQRVParserOps, ParseMatchesFromAChildOnwardAndReportsTheChildLines) {
  auto root = Seq("ROOT", {Kw("A", false, false, "KA").get(), Cls(mtDigit, false, "D").get(),
                           Kw("B", false, false, "KB").get()});
  struct Case {
    const char* id;
    std::string text;
    std::int32_t index;
    bool matched;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"6.1", "A12B", 0, true, {L("KA", "A"), L("D", "12"), L("KB", "B")}},
      {"6.2", "12B", 1, true, {L("D", "12"), L("KB", "B")}},
      {"6.3", "B", 2, true, {L("KB", "B")}},
      {"6.4", "A12B", 1, false, {}},
      {"6.5", "", 2, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    TStringList lines;
    EXPECT_EQ(root->Parse(c.text, c.index, lines), c.matched);
    EXPECT_EQ(Lines(lines), c.lines);
    TStringList expected;
    EXPECT_EQ(qrvReference::TReferenceMatcher().Parse(root.get(), c.text, c.index, expected),
              c.matched);
    EXPECT_EQ(Lines(expected), c.lines);
  }
}

// Parse skips the group's own Optional test and asks the children in order: X is required and
// refuses the empty text, D is optional and wins before M is tried. Validation stops at the
// required group and returns false for the same text.
TEST(TQRVParserOps, ParseOfAlternativesOnTheEmptyTextTakesTheFirstOptionalChild) {
  auto root = Alt("", {Kw("x", false, false, "X").get(), Cls(mtDigit, true, "D").get(),
                       Cls(mtMixed, true, "M").get()});
  TStringList lines;
  EXPECT_TRUE(root->Parse("", 0, lines));
  EXPECT_THAT(Lines(lines), ElementsAre(L("D", "")));
  TStringList none;
  std::int32_t position = 0;
  EXPECT_FALSE(root->Validation("", none, position));
}

// The upper-casing happens in Validation before it hands the text to Parse. Called directly, Parse
// shows "ab" to the upper-case class unchanged and fails.
TEST(TQRVParserOps, ParseDoesNotApplyTheGroupsOwnCaseRule) {
  auto root = Group(operAnd, false, 1, "", {Cls(mtUpper, false, "U").get()}, true);
  TStringList viaParse;
  EXPECT_FALSE(root->Parse("ab", 0, viaParse));
  EXPECT_THAT(Validate(*root, "ab").lines, ElementsAre(L("U", "AB")));
}

// A sequence fetches the child at the index without a range test of its own, so the list raises
// the error. Alternatives walk over all children and ignore the index, so a childless one simply
// fails.
TEST(TQRVParserOps, ParseWithAnIndexOutsideTheChildrenRaisesTheListError) {
  auto root = Seq("", {Kw("a").get(), Kw("b").get()});
  TStringList lines;
  EXPECT_THROW(root->Parse("ab", 2, lines), host::EListError);
  EXPECT_THROW(root->Parse("ab", -1, lines), host::EListError);
  TQRVParser leaf;
  leaf.Operator = operAnd;
  EXPECT_THROW(leaf.Parse("x", 0, lines), host::EListError);
  leaf.Operator = operOr;
  EXPECT_FALSE(leaf.Parse("x", 0, lines));
  EXPECT_THAT(Lines(lines), IsEmpty());
}

// ---- the shared-work matcher

TEST(TQRVMatcher, PiecesOfOneTextMatchLikeTheirCopies) {
  auto tail = Seq("", {Cls(mtObjectName).get()}, true);
  auto col = Seq("COL", {Cls(mtMixed).get(), tail.get()});
  auto more = Seq("", {Blanks().get(), Kw(",").get(), Blanks().get(), col.get()}, true, 0);
  auto root = Seq("", {col.get(), more.get()});
  const std::string text = "x ab, cd,e ,f9,, g";
  // One matcher serves all pieces, so anything it carries over from one call to the next must not
  // change a later answer. The loops cover all 190 pieces of the 18 characters, including the
  // empty ones, and compare each with a fresh plain matcher on a copy.
  TQRVMatcher matcher(root.get(), text);
  for (int first = 0; first <= static_cast<int>(text.size()); ++first) {
    for (int length = 0; first + length <= static_cast<int>(text.size()); ++length) {
      SCOPED_TRACE(testing::Message() << first << "," << length);
      TStringList lines;
      const bool matched = matcher.Validate(first, length, lines);
      TStringList expected;
      std::int32_t position = 0;
      const bool expectedMatch = qrvReference::TReferenceMatcher().Validation(
          root.get(), text.substr(first, length), expected, position);
      EXPECT_EQ(matched, expectedMatch);
      EXPECT_EQ(Lines(lines), Lines(expected));
    }
  }
}

TEST(TQRVMatcher, PiecesOutsideTheTextAreCutToIt) {
  auto root = Seq("", {Cls(mtDigit, false, "D").get()});
  const std::string text = "12";
  TQRVMatcher matcher(root.get(), text);
  TStringList lines;
  EXPECT_TRUE(matcher.Validate(0, 1000, lines));
  // A negative start moves to 0 and the length still counts from there, giving "12". Measured from
  // -5, two characters would end before the text and leave nothing to match.
  EXPECT_TRUE(matcher.Validate(-5, 2, lines));
  EXPECT_FALSE(matcher.Validate(7, 3, lines));  // empty piece, required root
  // A negative length counts as an empty piece, which the required root refuses.
  EXPECT_FALSE(matcher.Validate(0, -1, lines));
  EXPECT_THAT(Lines(lines), ElementsAre(L("D", "12"), L("D", "12")));
}

// A root without children is matched as a leaf: characters 1 and 2 of "xAbx" equal the keyword
// regardless of case. Empty pieces depend on the root's Optional flag alone, and success on one
// leaves no line.
TEST(TQRVMatcher, LeafRootAndOptionalRootOnEmptyPieces) {
  auto leaf = Kw("ab", true);
  const std::string text = "xAbx";
  TQRVMatcher matcher(leaf.get(), text);
  TStringList lines;
  EXPECT_TRUE(matcher.Validate(1, 2, lines));
  EXPECT_FALSE(matcher.Validate(0, 2, lines));
  EXPECT_FALSE(matcher.Validate(1, 0, lines));
  auto optional = Seq("", {Kw("q").get()}, true);
  TQRVMatcher optionalMatcher(optional.get(), text);
  EXPECT_TRUE(optionalMatcher.Validate(2, 0, lines));
  EXPECT_THAT(Lines(lines), IsEmpty());
}

}  // namespace
