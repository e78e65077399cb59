/*
 * A direct backtracking matcher that serves as the yardstick for the production one. Validation
 * judges a whole text against one node and hands groups to Parse, which divides the text among the
 * children and calls Validation for each piece. Every level works on its own copies of text and
 * lines and nothing is remembered between tries, so the work can grow steeply; Tick counts it and
 * ends a run that exceeds its budget.
 */
#include "tests/parser/reference_matcher.h"

namespace qrvReference {

using host::TStringList;
using qrvParser::TQRVParser;

namespace {

// Changes ASCII letters only and keeps the length, so lengths and positions found in the copy also
// hold for the original text.
std::string Upper(const std::string& s) {
  std::string r = s;
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

bool Accepts(qrvParser::TQRVMatchType type, unsigned char c) {
  const bool upper = c >= 'A' && c <= 'Z';
  const bool lower = c >= 'a' && c <= 'z';
  const bool digit = c >= '0' && c <= '9';
  switch (type) {
    case qrvParser::mtMixed: return upper || lower;
    case qrvParser::mtUpper: return upper;
    case qrvParser::mtLower: return lower;
    case qrvParser::mtDigit: return digit;
    case qrvParser::mtSpaces: return c == ' ';
    case qrvParser::mtAllChars: return c > ' ' && c < 127;
    case qrvParser::mtObjectName: return upper || lower || digit || c == '_';
    default: return false;
  }
}

// Relies on the enum order: the scanning classes must stay together from mtMixed to mtObjectName,
// with mtNone outside.
bool Scans(qrvParser::TQRVMatchType type) {
  return type >= qrvParser::mtMixed && type <= qrvParser::mtObjectName;
}

void AddToResult(TStringList& results, const TQRVParser* parser, const std::string& value) {
  if (!parser->ParserName.empty()) results.Add(parser->ParserName + "   :" + value);
}

}  // namespace

void TReferenceMatcher::Tick() {
  // A limit of 0 or less switches the step budget off.
  if (++FSteps > FMaxSteps && FMaxSteps > 0) throw TBudgetExceeded{};
  // The clock is read only once in 1024 steps, so a deadline can be overrun by that much work.
  if (FDeadline && (FSteps & 1023) == 0 && std::chrono::steady_clock::now() > *FDeadline)
    throw TBudgetExceeded{};
}

bool TReferenceMatcher::Validation(const TQRVParser* Node, const std::string& Text,
                                   TStringList& Results, std::int32_t& Position) {
  Tick();
  const std::string text = Node->CaseInsensitive ? Upper(Text) : Text;
  // Must come before the group test, so that an optional group accepts the empty text without
  // asking its children.
  if (text.empty()) return Node->Optional;
  // Children receive the upper-cased copy, so their lines carry upper-case values, while this
  // node's own line is written by its caller from the original text.
  if (Node->Parsers.Count() > 0) return Parse(Node, text, 0, Results);
  if (!Node->MatchTo.empty()) {
    if (text == Node->MatchTo) return true;
    Position = 1;
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!Accepts(Node->MatchType, static_cast<unsigned char>(text[i]))) {
      Position = static_cast<std::int32_t>(i) + 1;
      return false;
    }
  }
  return true;
}

// Sets the first prefix length to try for a child. Candidate must come in as the text length,
// since a group child leaves it untouched.
void TReferenceMatcher::BeforeParsingCheck(const TQRVParser* Group, std::int32_t Index,
                                           const std::string& Text, std::int32_t& Candidate,
                                           bool& CanMatch) {
  const TQRVParser* child = Group->Parsers.Items(Index);
  const std::string text = child->CaseInsensitive ? Upper(Text) : Text;
  if (child->Parsers.Count() > 0) return;
  if (!child->MatchTo.empty()) {
    if (text.size() >= child->MatchTo.size() &&
        text.substr(0, child->MatchTo.size()) == child->MatchTo)
      Candidate = static_cast<std::int32_t>(child->MatchTo.size());
    else if (child->Optional)
      Candidate = 0;
    else
      CanMatch = false;
    return;
  }
  if (!Scans(child->MatchType)) return;
  std::int32_t run = 0;
  while (run < static_cast<std::int32_t>(text.size()) &&
         Accepts(child->MatchType, static_cast<unsigned char>(text[run])))
    ++run;
  Candidate = run;
}

// Matches Text against the children from Index on. Lines gather in a local list and reach Results
// only on success, so a failed branch leaves nothing behind.
bool TReferenceMatcher::Parse(const TQRVParser* Group, const std::string& Text,
                              std::int32_t Index, TStringList& Results) {
  Tick();
  TStringList collected;
  bool matched = false;
  if (Group->Operator == qrvParser::operAnd) {
    if (Index == Group->Parsers.Count() - 1) {
      const TQRVParser* child = Group->Parsers.Items(Index);
      std::int32_t position = 0;
      if (Validation(child, Text, collected, position)) {
        AddToResult(collected, child, Text);
        matched = true;
      }
    } else {
      const TQRVParser* child = Group->Parsers.Items(Index);
      const std::int32_t length = static_cast<std::int32_t>(Text.size());
      std::int32_t candidate = length;
      bool canMatch = true;
      BeforeParsingCheck(Group, Index, Text, candidate, canMatch);
      while (candidate >= 0 && !matched && canMatch) {
        // Drops the child's lines from the previous, longer prefix, which matched but left a rest
        // that did not fit.
        collected.Clear();
        const std::string prefix = Text.substr(0, static_cast<std::size_t>(candidate));
        const std::string rest = Text.substr(static_cast<std::size_t>(candidate));
        // Preset for children that fail without writing a position: a group then shrinks by one
        // character. A required child refusing the empty prefix gives -1, which ends the loop.
        std::int32_t position = candidate;
        if (!Validation(child, prefix, collected, position)) {
          candidate = position - 1;
          continue;
        }
        AddToResult(collected, child, prefix);
        // Only groups repeat, and only after taking some text. Without the last condition an empty
        // match would call Parse with the same arguments forever.
        if (child->Parsers.Count() > 0 && child->RepeatCount == 0 && candidate > 0) {
          TStringList extra;
          if (Parse(Group, rest, Index, extra)) {
            collected.AddStrings(extra);
            matched = true;
            break;
          }
        }
        if (Parse(Group, rest, Index + 1, collected)) {
          matched = true;
          break;
        }
        candidate = candidate - 1;
      }
    }
  } else {
    // Each alternative must cover the whole text, and the first that does wins. Index plays no
    // part here.
    for (const TQRVParser* child : Group->Parsers) {
      collected.Clear();
      std::int32_t position = 0;
      if (Validation(child, Text, collected, position)) {
        AddToResult(collected, child, Text);
        matched = true;
        break;
      }
    }
  }
  if (matched) Results.AddStrings(collected);
  return matched;
}

// Returns 1 for a match, 0 for none and -1 when the budget ran out, which says nothing about the
// text. Results grows only on a match.
int ReferenceValidation(const TQRVParser* Root, const std::string& Text, TStringList& Results,
                        std::int64_t MaxSteps) {
  TReferenceMatcher reference(MaxSteps);
  TStringList lines;
  std::int32_t position = 0;
  try {
    if (!reference.Validation(Root, Text, lines, position)) return 0;
  } catch (const TBudgetExceeded&) {
    return -1;
  }
  Results.AddStrings(lines);
  return 1;
}

}  // namespace qrvReference
