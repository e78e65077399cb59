// The production matcher against the plain backtracking matcher on generated input: random
// small trees with texts drawn from their languages and mutated, and the CREATE TABLE
// grammar with random valid items, mutations of them, long runs and whole item lists cut
// the way statements are cut. The plain matcher runs with a step budget; inputs it cannot
// finish within the budget are skipped.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "component/qrvgrammar.h"
#include "parser/qrvparser.h"
#include "tests/parser/item_tries.h"
#include "tests/parser/reference_matcher.h"
#include "tests/parser/tree_builders.h"

namespace {

using namespace qrvParser;
using host::TStringList;
using qrvTest::Lines;

// Upper limit of steps for one run of the plain matcher. A higher value skips fewer inputs but
// lets costly ones run longer.
constexpr std::int64_t kBudget = 60000;

// Fixed seeds make a run repeatable with the same build. One extra draw anywhere shifts all later
// ones, and both the distribution and the evaluation order inside long string sums may differ
// between compilers, so case numbers from one platform need not fit another.
class Random {
 public:
  explicit Random(unsigned seed) : engine_(seed) {}
  // Gives 0 to n - 1, so n must be at least 1.
  int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(engine_); }
  // Draws lie in 0 to 99, so 0 percent is never true and 100 percent is always true.
  bool Chance(int percent) { return Below(100) < percent; }
  // The list must not be empty. The result refers into it, so it must not be kept beyond the
  // list's life.
  template <class T>
  const T& Pick(const std::vector<T>& items) {
    return items[static_cast<std::size_t>(Below(static_cast<int>(items.size())))];
  }

 private:
  std::mt19937 engine_;
};

// Skipped inputs are counted so that the tests can check at their end that enough was really
// compared.
struct Tally {
  int compared = 0;
  int skipped = 0;
};

// Compares one piece of text (First, Length) through the matcher with the plain
// Validation of its copy; returns the production answer.
bool ComparePiece(TQRVParser* root, TQRVMatcher& matcher, const std::string& text, int first,
                  int length, Tally& tally) {
  TStringList lines;
  // The matcher works on the range inside the whole text while the reference gets the cut-out
  // copy, so any influence of characters outside the range shows as a difference.
  const bool matched = matcher.Validate(first, length, lines);
  TStringList expected;
  // The answer has three states: 1 for a match, 0 for none, and negative when the budget ran out.
  const int reference =
      qrvReference::ReferenceValidation(root, text.substr(first, length), expected, kBudget);
  // Without a reference answer there is nothing to check, but the production answer is still
  // returned so that a caller stepping through a list can go on.
  if (reference < 0) {
    ++tally.skipped;
    return matched;
  }
  ++tally.compared;
  EXPECT_EQ(matched, reference == 1) << "piece: [" << text.substr(first, length) << "]";
  // The collected lines are compared after a failed match too, so what a failure leaves in the
  // list has to agree as well.
  EXPECT_EQ(Lines(lines), Lines(expected)) << "piece: [" << text.substr(first, length) << "]";
  return matched;
}

// ---- random trees

struct TreeMaker {
  // A reference, so the maker and its test draw from one sequence.
  Random& random;

  // Builds a group with a chance of 55 percent while depth is left, and otherwise a leaf. Depth 4
  // therefore gives at most four levels of groups above the leaves, and the root itself may be a
  // leaf.
  qrvTest::Node Make(int depth) {
    auto node = std::make_unique<TQRVParser>();
    // The empty name appears twice, so two nodes in five are unnamed on average.
    const std::vector<std::string> names = {"", "", "A", "B", "Tag"};
    if (depth > 0 && random.Chance(55)) {
      // Works out at 60 percent operAnd, 32 percent operOr and 8 percent opNone.
      node->Operator = random.Chance(60) ? operAnd : (random.Chance(80) ? operOr : opNone);
      node->Optional = random.Chance(35);
      node->RepeatCount = random.Chance(35) ? 0 : 1;
      node->CaseInsensitive = random.Chance(15);
      node->SetParserName(random.Pick(names));
      const int children = 1 + random.Below(4);
      for (int i = 0; i < children; ++i) {
        qrvTest::Node child = Make(depth - 1);
        node->AddParser(child.get());
      }
      return node;
    }
    const std::vector<std::string> keywords = {"a", "b", "ab", "A", " ", ",", "aa", "(a"};
    const std::vector<TQRVMatchType> types = {mtMixed, mtDigit,      mtSpaces, mtAllChars,
                                              mtUpper, mtObjectName, mtLower,  mtNone};
    // A leaf gets either a keyword with mtNone or a character type with an empty keyword. As
    // mtNone is also in the list of types, some leaves have neither.
    const bool keyword = random.Chance(45);
    node->AddToList(random.Pick(names), operAnd, random.Chance(40), random.Chance(30) ? 0 : 1,
                    keyword ? random.Pick(keywords) : "", keyword ? mtNone : random.Pick(types),
                    random.Chance(25));
    // AddToList creates the leaf inside a helper node. Ownership passes to leaf, and the list is
    // then cleared so that node no longer refers to it when node is destroyed on return.
    qrvTest::Node leaf(node->Parsers.Items(0));
    node->Parsers.Clear();
    return leaf;
  }

  // A text from the node's language, roughly: bias towards texts that match.
  std::string Sample(const TQRVParser* node, int budget = 40) {
    // Budget is the length still wanted. At zero or below the rest becomes empty, which keeps deep
    // repeating trees from growing long texts. An optional node is left out a quarter of the time.
    if (budget <= 0 || (node->Optional && random.Chance(25))) return "";
    if (node->Parsers.Count() > 0) {
      // For the other operators one child is chosen, since a text only has to follow one
      // alternative.
      if (node->Operator != operAnd)
        return Sample(node->Parsers.Items(random.Below(node->Parsers.Count())), budget);
      std::string text;
      for (const TQRVParser* child : node->Parsers) {
        // A child gets what its predecessors left over: after 38 characters of 40 it is called
        // with 2.
        text += Sample(child, budget - static_cast<int>(text.size()));
        // Repetition is applied by the parent, and only to groups with RepeatCount 0, so the
        // root's own count has no effect here. Each further round has a 30 percent chance, which
        // ends the loop soon.
        if (child->Parsers.Count() > 0 && child->RepeatCount == 0)
          while (random.Chance(30)) text += Sample(child, budget - static_cast<int>(text.size()));
      }
      return text;
    }
    if (!node->MatchTo.empty()) {
      std::string text = node->MatchTo;
      // Lower case still fits a keyword that ignores case and makes a near miss for one that does
      // not.
      if (random.Chance(30))
        for (char& c : text)
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      return text;
    }
    // The characters are drawn without regard to the leaf's match type, so part of the samples
    // fail to match by design. The 9 below is the length of this pool and must follow it.
    const std::string pool = "aZq09_ !~";
    std::string text;
    const int length = 1 + random.Below(3);
    for (int i = 0; i < length; ++i) text += pool[static_cast<std::size_t>(random.Below(9))];
    return text;
  }
};

// Makes up to two random edits, so about a third of the calls return the text unchanged.
std::string Mutate(Random& random, std::string text) {
  // The zero byte is added as a separate string because it would end a plain literal. The count 11
  // covers the literal before it and must change along with it.
  const std::string pool = std::string("aAb1 _,;(\t\"", 11) + std::string(1, '\0') + "\xe9";
  const int edits = random.Below(3);
  for (int i = 0; i < edits; ++i) {
    // The position may equal the length, so that insertions can also append. Deleting and swapping
    // therefore check the bounds themselves.
    const int at = text.empty() ? 0 : random.Below(static_cast<int>(text.size()) + 1);
    switch (random.Below(4)) {
      case 0:
        if (!text.empty() && at < static_cast<int>(text.size())) text.erase(at, 1);
        break;
      case 1:
        text.insert(static_cast<std::size_t>(at), 1,
                    pool[static_cast<std::size_t>(random.Below(static_cast<int>(pool.size())))]);
        break;
      case 2:
        // A swap needs a right-hand neighbour: in a text of 3 characters, position 1 is the last
        // that works.
        if (at + 1 < static_cast<int>(text.size())) std::swap(text[at], text[at + 1]);
        break;
      default:
        text.insert(static_cast<std::size_t>(at), static_cast<std::size_t>(1 + random.Below(4)),
                    ' ');
        break;
    }
  }
  return text;
}

TEST(MatcherCorpus, RandomTreesMatchLikeThePlainMatcher) {
  // The seed is fixed, so a failure returns on the next run; the trace names the tree number and
  // the text.
  Random random(20261222);
  TreeMaker maker{random};
  Tally tally;
  for (int tree = 0; tree < 400; ++tree) {
    qrvTest::Node root = maker.Make(4);
    for (int t = 0; t < 12; ++t) {
      std::string text = maker.Sample(root.get());
      if (random.Chance(50)) text = Mutate(random, text);
      SCOPED_TRACE(testing::Message() << "tree " << tree << " text [" << text << "]");
      TStringList lines;
      // Both positions start at -1, so if only one side sets its position, the comparison below
      // fails.
      std::int32_t position = -1;
      const bool matched = root->Validation(text, lines, position);
      TStringList expected;
      std::int32_t expectedPosition = -1;
      // A new reference for each text starts with a full budget.
      qrvReference::TReferenceMatcher reference(kBudget);
      try {
        const bool expectedMatch = reference.Validation(root.get(), text, expected, expectedPosition);
        ++tally.compared;
        EXPECT_EQ(matched, expectedMatch);
        EXPECT_EQ(Lines(lines), Lines(expected));
        EXPECT_EQ(position, expectedPosition);
      } catch (const qrvReference::TBudgetExceeded&) {
        ++tally.skipped;
      }
      // The same text as a piece of a longer one.
      const std::string around = "\t(" + text + ")x";
      TQRVMatcher matcher(root.get(), around);
      ComparePiece(root.get(), matcher, around, 2, static_cast<int>(text.size()), tally);
      // Parse from a child onward, on a group.
      if (root->Parsers.Count() > 0) {
        // Only a sequence can sensibly be entered at a later child; for the other operators the
        // start stays at the first one.
        const int index = root->Operator == operAnd ? random.Below(root->Parsers.Count()) : 0;
        TStringList parsed;
        const bool parseMatched = root->Parse(text, index, parsed);
        TStringList parseExpected;
        qrvReference::TReferenceMatcher parseReference(kBudget);
        // Running out of budget here is not tallied, so the totals below cover only the two
        // validations of each text.
        try {
          EXPECT_EQ(parseMatched, parseReference.Parse(root.get(), text, index, parseExpected));
          EXPECT_EQ(Lines(parsed), Lines(parseExpected));
        } catch (const qrvReference::TBudgetExceeded&) {
        }
      }
    }
  }
  // Guards against a pass in which little was compared. 400 trees with 12 texts and two checks
  // each make 9600 results, of which at most 1919 may be skipped.
  EXPECT_GT(tally.compared, tally.skipped * 4);
  std::printf("random trees: %d compared, %d beyond the budget\n", tally.compared, tally.skipped);
}

// ---- the CREATE TABLE grammar

struct ItemMaker {
  Random& random;

  // Expects upper-case words. Half come back unchanged, and in the rest each letter is lowered
  // with an even chance, which gives mixed forms such as "InTeGEr".
  std::string Case(std::string word) {
    if (random.Chance(50)) return word;
    for (char& c : word)
      if (c >= 'A' && c <= 'Z' && random.Chance(50)) c = static_cast<char>(c + 32);
    return word;
  }
  // Usually gives 0 to 2 blanks, but in 3 percent of calls the limit rises to 40, so longer runs
  // turn up anywhere in an item.
  std::string Blanks(int most = 2) {
    if (random.Chance(3)) most = 40;
    return std::string(static_cast<std::size_t>(random.Below(most + 1)), ' ');
  }
  // Never empty: for places where two words would otherwise run together.
  std::string Blanks1() { return " " + Blanks(1); }
  // One letter followed by up to six more characters. Both pools hold seven characters, which is
  // what the draws rely on.
  std::string Name() {
    const std::string first = "AbcXyzq";
    const std::string rest = "az09_QR";
    std::string name(1, first[static_cast<std::size_t>(random.Below(7))]);
    const int length = random.Below(7);
    for (int i = 0; i < length; ++i) name += rest[static_cast<std::size_t>(random.Below(7))];
    return name;
  }
  // One to four digits; leading zeros can occur.
  std::string Digits() {
    std::string d;
    const int length = 1 + random.Below(4);
    for (int i = 0; i < length; ++i) d += static_cast<char>('0' + random.Below(10));
    return d;
  }
  std::string Paren(const std::string& inside) {
    return Blanks() + "(" + Blanks() + inside + Blanks() + ")";
  }
  std::string Type() {
    static const std::vector<std::string> plain = {"INTEGER", "SMALLINT", "DATE",   "BOOLEAN",
                                                   "TIMESTAMP", "TIME",   "MONEY",  "AUTOINC"};
    // Half of the types are plain words, a quarter take one number in parentheses, and a quarter
    // take two numbers separated by a comma.
    switch (random.Below(4)) {
      case 0:
      case 1:
        return Case(random.Pick(plain));
      case 2: {
        static const std::vector<std::string> sized = {"VARCHAR", "CHARACTER", "BYTES"};
        if (random.Chance(25)) return Case("BLOB") + Paren(std::to_string(1 + random.Below(5)));
        return Case(random.Pick(sized)) + Paren(Digits());
      }
      default:
        // The comma inside these parentheses matters to the item-list test, where commas also
        // separate items.
        return Case(random.Chance(50) ? "FLOAT" : "NUMERIC") +
               Paren(Digits() + Blanks() + "," + Blanks() + Digits());
    }
  }
  std::string Check() {
    // The name is drawn once and reused, so that both halves of a range name the same column, as
    // in "CHECK (Abc > 1 AND Abc < 20)".
    const std::string column = Name();
    std::string condition;
    switch (random.Below(4)) {
      case 0:
        condition = Blanks() + ">" + Blanks() + Digits() + Blanks() + Case("AND") + Blanks() +
                    column + Blanks() + "<" + Blanks() + Digits();
        break;
      case 1:
        condition = Blanks() + ">" + Blanks() + Digits();
        break;
      case 2:
        condition = Blanks() + "<" + Blanks() + Digits();
        break;
      default:
        // No comparison at all: the column name is followed only by blanks.
        condition = Blanks1();
        break;
    }
    return Case("CHECK") + Blanks() + "(" + Blanks() + column + condition + Blanks() + ")";
  }
  std::string Clause() {
    switch (random.Below(7)) {
      case 0:
        return Case("NOT NULL");
      case 1:
        return Case("NULL");
      case 2:
        return Case("UNIQUE");
      case 3:
        // The blank inside the quoted keyword guarantees a separator even when Blanks() returns
        // nothing.
        return Case("FOREIGN KEY ") + Blanks() + (random.Chance(50) ? Name() : "") + Blanks() +
               Case("REFERENCES ") + Blanks() + Name() + (random.Chance(30) ? ".DB" : "") +
               Paren(Name());
      case 4:
        return Case("DEFAULT ") + Blanks() +
               (random.Chance(50) ? Digits() : "\"" + Blanks() + Name() + Blanks() + "\"");
      case 5:
        return Case("PRIMARY KEY");
      default:
        return Check();
    }
  }
  // One to three names, without the surrounding parentheses, which the callers add.
  std::string List() {
    std::string list = Blanks() + Name() + Blanks();
    const int more = random.Below(3);
    for (int i = 0; i < more; ++i) list += "," + Blanks() + Name() + Blanks();
    return list;
  }
  std::string Item(int clauses) {
    // Half of the items are column definitions and the rest are table constraints, one eighth
    // each. The clauses argument affects only columns.
    switch (random.Below(8)) {
      case 0:
        return Blanks() + Case("PRIMARY KEY ") + (random.Chance(30) ? " " : "") + "(" + List() +
               ")";
      case 1:
        return Blanks() + Case("FOREIGN KEY") + Blanks() + (random.Chance(50) ? Name() : "") +
               Blanks() + "(" + List() + ")" + Blanks() + Case("REFERENCES ") + Blanks() +
               Name() + Blanks() + "(" + List() + ")";
      case 2:
        return Blanks() + Case("UNIQUE") + Blanks() + "(" + List() + Blanks() + ")";
      case 3:
        return Check();
      default: {
        std::string item = Name() + Blanks1() + Type();
        // Each clause is set off by at least one blank. Nothing prevents the same clause from
        // appearing twice.
        for (int i = 0; i < clauses; ++i) item += Blanks1() + Clause();
        return item + Blanks();
      }
    }
  }
};

TEST(MatcherCorpus, GrammarItemsMatchLikeThePlainMatcher) {
  Random random(4711);
  ItemMaker maker{random};
  auto grammar = qrvTablewright::BuildColumnOrConstraintGrammar();
  Tally tally;
  int matched = 0;
  for (int i = 0; i < 3000; ++i) {
    // Zero to three clauses for a column.
    std::string item = maker.Item(random.Below(4));
    if (random.Chance(50)) item = Mutate(random, item);
    // The item sits between commas as it would in a statement, starting at index 2 behind "x,".
    const std::string text = "x," + item + ",";
    TQRVMatcher matcher(grammar.get(), text);
    // Counts the production answer, including pieces whose reference ran out of budget.
    if (ComparePiece(grammar.get(), matcher, text, 2, static_cast<int>(item.size()), tally))
      ++matched;
    // The production Validation on the copy agrees with the matcher on the piece.
    TStringList viaValidation;
    TStringList viaMatcher;
    std::int32_t position = 0;
    // The matcher is asked a second time for the same piece, so this also shows that an earlier
    // call leaves nothing behind that changes the answer.
    EXPECT_EQ(grammar->Validation(item, viaValidation, position),
              matcher.Validate(2, static_cast<int>(item.size()), viaMatcher));
    EXPECT_EQ(Lines(viaValidation), Lines(viaMatcher));
  }
  // Of 3000 items more than 2000 must be compared and more than 300 must match; otherwise the
  // generator or the budget has made the test meaningless.
  EXPECT_GT(tally.compared, 2000);
  EXPECT_GT(matched, 300);
  std::printf("grammar items: %d compared (%d matched), %d beyond the budget\n", tally.compared,
              matched, tally.skipped);
}

TEST(MatcherCorpus, LongRunsOfBlanksAndClausesMatchLikeThePlainMatcher) {
  Random random(99);
  ItemMaker maker{random};
  auto grammar = qrvTablewright::BuildColumnOrConstraintGrammar();
  Tally tally;
  // Long blank runs can be shared out in many ways between neighbouring parts, which is costly for
  // a matcher that backtracks. Others repeat a clause, put an unexpected x at the very end, where
  // a mismatch is noticed last, use very long names, or leave out the blanks between clauses.
  const std::vector<std::string> items = {
      "A" + std::string(60, ' ') + "INTEGER",
      "A VARCHAR(" + std::string(80, ' ') + "20" + std::string(80, ' ') + ")",
      "A INTEGER" + std::string(50, ' ') + "NOT NULL",
      "A INTEGER NOT NULL NOT NULL NOT NULL NOT NULL",
      "A INTEGER NULL NULL NULL NULL NULL NULL NULL x",
      "PRIMARY KEY (" + std::string(70, ' ') + "A" + std::string(70, ' ') + ")",
      "CHECK (A" + std::string(90, ' ') + ")",
      "A INTEGER DEFAULT \"" + std::string(30, ' ') + "x" + std::string(30, ' ') + "\"",
      "A INTEGER" + std::string(40, ' ') + "x",
      "FOREIGN KEY (A) REFERENCES " + std::string(200, 'T') + " (B)",
      std::string(300, 'a'),
      "A INTEGERNOT NULLUNIQUEPRIMARY KEY",
  };
  for (const std::string& item : items) {
    TQRVMatcher matcher(grammar.get(), item);
    // Here the piece is the entire text, from 0 to its full length.
    ComparePiece(grammar.get(), matcher, item, 0, static_cast<int>(item.size()), tally);
  }
  for (int i = 0; i < 300; ++i) {
    // Two to seven clauses, more than in the test above.
    std::string item = maker.Item(2 + random.Below(6));
    if (random.Chance(30)) item = Mutate(random, item);
    TQRVMatcher matcher(grammar.get(), item);
    ComparePiece(grammar.get(), matcher, item, 0, static_cast<int>(item.size()), tally);
  }
  // Of the 312 items, 12 fixed and 300 random, more than 100 must stay within the budget.
  EXPECT_GT(tally.compared, 100);
  std::printf("long items: %d compared, %d beyond the budget\n", tally.compared, tally.skipped);
}

TEST(MatcherCorpus, ItemListsCutAtGrowingCommasMatchLikeThePlainMatcher) {
  Random random(1234);
  ItemMaker maker{random};
  auto grammar = qrvTablewright::BuildColumnOrConstraintGrammar();
  Tally tally;
  for (int statement = 0; statement < 300; ++statement) {
    std::string list;
    // One to six items per statement.
    const int items = 1 + random.Below(6);
    for (int i = 0; i < items; ++i) {
      std::string item = maker.Item(random.Below(3));
      // Mutation is rarer here, since one broken item can affect how the rest of the list is cut.
      // It may also insert further commas.
      if (random.Chance(15)) item = Mutate(random, item);
      list += (i ? "," : "") + maker.Blanks() + item;
    }
    // A trailing comma leaves an empty last item.
    if (random.Chance(10)) list += ",";
    // One matcher for the whole list, as the statement analysis uses it.
    TQRVMatcher matcher(grammar.get(), list);
    // Commas occur inside items too, as in NUMERIC(10, 2), so a cut at the next comma may fall in
    // the middle of an item. Returning the match result lets the helper choose its next piece from
    // it.
    qrvTest::ForEachItemTry(list, [&](std::size_t first, std::size_t last) {
      // The range end is exclusive, so the length is last minus first. As the matcher is kept
      // between pieces, anything wrongly carried over from an earlier one shows up against the
      // reference, which starts afresh.
      return ComparePiece(grammar.get(), matcher, list, static_cast<int>(first),
                          static_cast<int>(last - first), tally);
    });
  }
  // With 300 statements of at least one item each, this asks for more than 500 pieces with a
  // reference answer.
  EXPECT_GT(tally.compared, 500);
  std::printf("item lists: %d pieces compared, %d beyond the budget\n", tally.compared,
              tally.skipped);
}

}  // namespace
