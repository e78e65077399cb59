// Fuzz target for the production matcher. Mode byte even: the rest is an item list of the
// CREATE TABLE grammar, cut at growing commas as statements are; every answer's lines must
// be well formed and, for short pieces, equal those of the plain matcher. Mode byte odd: a
// small tree is decoded from the next bytes and the remaining bytes are matched against
// it by both matchers.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "component/qrvgrammar.h"
#include "parser/qrvparser.h"
#include "tests/parser/item_tries.h"
#include "tests/parser/reference_matcher.h"

namespace {

using namespace qrvParser;
using host::TStringList;

constexpr std::int64_t kBudget = 200000;
constexpr std::size_t kReferenceLength = 48;

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckAgainstReference(TQRVParser* root, const std::string& piece, bool matched,
                           const TStringList& lines) {
  TStringList expected;
  const int reference = qrvReference::ReferenceValidation(root, piece, expected, kBudget);
  if (reference < 0) return;
  Check(matched == (reference == 1));
  Check(lines.Count() == expected.Count());
  for (int i = 0; i < lines.Count(); ++i) Check(lines.Strings(i) == expected.Strings(i));
}

void CheckGrammarLines(const std::string& piece, const TStringList& lines) {
  static const std::set<std::string> tags = {
      "NORMALCOLUMN", "DATATYPE",    "NULLCONSTRAINT", "UNIQUECONSTRAINT", "REFERENCENAME",
      "REFERENCES",   "REFCOLUMN",   "DEFAULTVALUE",   "PRIMARY KEY",      "CHECKCOLUMN",
      "MINVALUE",     "MAXVALUE",    "PKCOLUMN",       "FKCOLUMN",         "UNIQUECOLUMN",
      "COLUMN"};
  for (const std::string& line : lines) {
    Check(line.size() >= 24 && line.compare(20, 4, "   :") == 0);
    std::string tag = line.substr(0, 20);
    while (!tag.empty() && tag.back() == ' ') tag.pop_back();
    Check(tags.count(tag) == 1);
    Check(piece.find(line.substr(24)) != std::string::npos);
  }
  // A column's own line closes its lines and holds the whole item.
  if (lines.Count() > 0 && lines.Strings(lines.Count() - 1).compare(0, 6, "COLUMN") == 0)
    Check(lines.Strings(lines.Count() - 1).substr(24) == piece);
}

void FuzzGrammar(const std::string& list) {
  static const std::unique_ptr<TQRVParser> grammar =
      qrvTablewright::BuildColumnOrConstraintGrammar();
  TQRVMatcher matcher(grammar.get(), list);
  qrvTest::ForEachItemTry(list, [&](std::size_t first, std::size_t last) {
    TStringList lines;
    const bool matched = matcher.Validate(static_cast<std::int32_t>(first),
                                          static_cast<std::int32_t>(last - first), lines);
    const std::string piece = list.substr(first, last - first);
    if (!matched) Check(lines.Count() == 0);
    CheckGrammarLines(piece, lines);
    if (piece.size() <= kReferenceLength) CheckAgainstReference(grammar.get(), piece, matched, lines);
    return matched;
  });
}

// Decodes a small tree: each node takes one byte (and a keyword byte for keywords).
std::unique_ptr<TQRVParser> Decode(const std::uint8_t*& data, const std::uint8_t* end, int depth,
                                   int& nodes) {
  auto node = std::make_unique<TQRVParser>();
  const std::uint8_t b = data < end ? *data++ : 0;
  ++nodes;
  node->Optional = b & 1;
  node->RepeatCount = (b & 2) ? 0 : 1;
  node->CaseInsensitive = (b & 4) && (b & 8);
  static const char* const names[] = {"", "A", "", "B"};
  node->SetParserName(names[(b >> 4) & 3]);
  if (depth > 0 && (b & 64) && nodes < 24) {
    node->Operator = (b & 128) ? operAnd : operOr;
    const int children = 1 + ((b >> 2) & 3);
    for (int i = 0; i < children; ++i) {
      auto child = Decode(data, end, depth - 1, nodes);
      node->AddParser(child.get());
    }
  } else if (b & 128) {
    static const char* const keywords[] = {"a", "b", "ab", " ", ",", "A(", "aa", "\t"};
    node->SetMatchTo(keywords[(b >> 2) & 7]);
    node->SetCaseInsensitive(node->CaseInsensitive);
  } else {
    node->MatchType = static_cast<TQRVMatchType>((b >> 2) & 7);
  }
  return node;
}

void FuzzTree(const std::uint8_t* data, const std::uint8_t* end) {
  int nodes = 0;
  auto root = Decode(data, end, 3, nodes);
  const std::string text(reinterpret_cast<const char*>(data), static_cast<std::size_t>(end - data));
  TStringList lines;
  std::int32_t position = -1;
  const bool matched = root->Validation(text, lines, position);
  if (!matched) Check(lines.Count() == 0);
  if (text.size() <= kReferenceLength) CheckAgainstReference(root.get(), text, matched, lines);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1)
    FuzzTree(data + 1, data + size);
  else
    FuzzGrammar(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  return 0;
}
