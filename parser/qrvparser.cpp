/*
 * Builds trees of matching nodes and tests a text against them. A node without children decides
 * for itself, by exact keyword if MatchTo is set and otherwise by character class, while a node
 * with children hands the text to the shared matcher. Setters keep names and keywords in a normal
 * form, so later comparisons need only fold the text's case. Parent nodes own their children
 * through raw pointers in Parsers.
 */
#include "parser/qrvparser.h"

#include <algorithm>

#include "host/sysutils.h"
#include "parser/qrvmatcher_internal.h"

namespace qrvParser {

namespace {

constexpr std::size_t kTagLength = 20;
const char kTagSeparator[] = "   :";

void UpperInPlace(std::string& s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

}  // namespace

TQRVParser::TQRVParser() = default;

TQRVParser::~TQRVParser() {
  for (TQRVParser* child : Parsers) delete child;
  Parsers.Clear();
}

void TQRVParser::AddToList(const std::string& Name, TQRVOperator Op, bool Opt, std::int32_t Count,
                           const std::string& Match, TQRVMatchType Type, bool Insensitive) {
  // A Count of 3 appends three sibling nodes, each still carrying RepeatCount 3.
  const std::int32_t nodes = Count == 0 ? 1 : Count;
  for (std::int32_t i = 0; i < nodes; ++i) {
    auto node = std::make_unique<TQRVParser>();
    node->Operator = Op;
    node->Optional = Opt;
    node->RepeatCount = Count;
    node->SetMatchTo(Match);
    node->MatchType = Type;
    node->SetParserName(Name);
    node->SetCaseInsensitive(Insensitive);
    // The unique_ptr lets go only after Add returns, so a throwing Add doesn't leak the node.
    Parsers.Add(node.get());
    node.release();
  }
}

void TQRVParser::AddParser(const TQRVParser* Parser) {
  auto node = std::make_unique<TQRVParser>();
  node->Operator = Parser->Operator;
  node->Optional = Parser->Optional;
  node->RepeatCount = Parser->RepeatCount;
  node->SetMatchTo(Parser->MatchTo);
  node->MatchType = Parser->MatchType;
  node->SetParserName(Parser->ParserName);
  node->SetCaseInsensitive(Parser->CaseInsensitive);
  for (const TQRVParser* child : Parser->Parsers) node->AddParser(child);
  // Attached last, once its subtree is complete: copying a node into itself therefore never walks
  // a list that is growing.
  Parsers.Add(node.get());
  node.release();
}

void TQRVParser::SetParserName(const std::string& Name) {
  // Blank here means what trimming removes: codes 0 to 32.
  if (std::all_of(Name.begin(), Name.end(),
                  [](char c) { return static_cast<unsigned char>(c) <= ' '; })) {
    ParserName.clear();
    return;
  }
  // "digit" is stored as "DIGIT" plus 15 spaces; longer names are cut to 20 characters.
  ParserName.assign(Name, 0, kTagLength);
  ParserName.resize(kTagLength, ' ');
  UpperInPlace(ParserName);
}

void TQRVParser::SetMatchTo(const std::string& Value) {
  MatchTo = Value;
  if (CaseInsensitive) UpperInPlace(MatchTo);
}

void TQRVParser::SetCaseInsensitive(bool Value) {
  // Folding is one-way: switching the flag off later doesn't bring back the original case of
  // MatchTo.
  if (Value) UpperInPlace(MatchTo);
  CaseInsensitive = Value;
}

// Position is 1-based and written only when a leaf fails; success, empty text and groups leave it
// as the caller set it. A leaf adds nothing to Results itself.
bool TQRVParser::Validation(const std::string& Text, TStringList& Results, std::int32_t& Position) {
  if (Text.empty()) return Optional;
  if (Parsers.Count() > 0) {
    // Groups go through the shared-work matcher; its results are those of the
    // backtracking definition.
    TQRVMatcher matcher(this, Text);
    return matcher.Validate(0, static_cast<std::int32_t>(Text.size()), Results);
  }
  const std::string text = CaseInsensitive ? host::UpperCase(Text) : Text;
  if (!MatchTo.empty()) {
    if (text == MatchTo) return true;
    Position = 1;
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!internal::InClass(MatchType, static_cast<unsigned char>(text[i]))) {
      Position = static_cast<std::int32_t>(i + 1);
      return false;
    }
  }
  return true;
}

bool TQRVParser::Parse(const std::string& Text, std::int32_t Index, TStringList& Results) {
  if (Operator == operAnd) {
    // Called only for its bounds check; the returned child is unused.
    Parsers.Items(Index);  // an index outside the children raises the list's error
  } else if (Parsers.Count() == 0) {
    return false;
  }
  return internal::ParseGroup(this, Text, Index, Results);
}

// Estimates how much of the start of Text a leaf child can take. Group children leave both outputs
// untouched, so the caller must initialise them.
void TQRVParser::BeforeParsingCheck(std::int32_t Index, const std::string& Text,
                                    std::int32_t& Candidate, bool& CanMatch) {
  const TQRVParser* child = Parsers.Items(Index);
  if (child->Parsers.Count() > 0) return;
  const std::string text = child->CaseInsensitive ? host::UpperCase(Text) : Text;
  if (!child->MatchTo.empty()) {
    // Prefix test: keyword "AND" on "ANDROID" gives Candidate 3.
    if (text.compare(0, child->MatchTo.size(), child->MatchTo) == 0) {
      Candidate = static_cast<std::int32_t>(child->MatchTo.size());
    } else if (child->Optional) {
      Candidate = 0;
    } else {
      CanMatch = false;
    }
    return;
  }
  if (child->MatchType == mtNone || !internal::IsKnownClass(child->MatchType)) return;
  std::size_t run = 0;
  while (run < text.size() &&
         internal::InClass(child->MatchType, static_cast<unsigned char>(text[run])))
    ++run;
  // A run of zero gives Candidate 0 but leaves CanMatch alone, even for a required child.
  Candidate = static_cast<std::int32_t>(run);
}

void TQRVParser::AddToResult(TStringList& Results, const TQRVParser* Parser,
                             const std::string& Value) {
  if (Parser->ParserName.empty()) return;
  // The padded name and separator take 24 characters, so values line up across result lines.
  Results.Add(Parser->ParserName + kTagSeparator + Value);
}

}  // namespace qrvParser
