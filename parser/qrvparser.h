// Unit qrvParser: a tree of matching nodes (keyword leaves, character-class leaves,
// sequence and alternative groups) that accepts or rejects a text and reports the
// named pieces it matched as result lines.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/classes.h"

namespace qrvParser {

using host::TObject;
using host::TStringList;

// How a group combines its children.
enum TQRVOperator : std::uint8_t { opNone = 0, operAnd = 1, operOr = 2 };

// Character class of a class leaf.
enum TQRVMatchType : std::uint8_t {
  mtNone = 0,
  mtMixed = 1,
  mtUpper = 2,
  mtLower = 3,
  mtDigit = 4,
  mtSpaces = 5,
  mtAllChars = 6,
  mtObjectName = 7,
};

// Declared for the unit's users; nothing fires it.
using TQRVParserProgress =
    std::function<void(TObject* Sender, const std::string& ParserName, const std::string& Value)>;

// One node of a pattern tree. A node owns its children (Parsers); freeing it frees the
// whole subtree.
class TQRVParser : public TObject {
 public:
  TQRVParser();
  ~TQRVParser() override;

  TQRVOperator Operator = opNone;
  bool Optional = false;
  std::int32_t RepeatCount = 0;
  std::string MatchTo;
  TQRVMatchType MatchType = mtNone;
  host::TList<TQRVParser> Parsers;  // owned
  std::string ParserName;
  bool CaseInsensitive = false;

  // Appends RepeatCount new leaves (one when 0, none when negative).
  void AddToList(const std::string& ParserName, TQRVOperator Operator, bool Optional,
                 std::int32_t RepeatCount, const std::string& MatchTo,
                 TQRVMatchType MatchType, bool CaseInsensitive);
  // Appends a deep copy of Parser and its subtree; Parser is unchanged.
  void AddParser(const TQRVParser* Parser);
  void SetParserName(const std::string& Name);
  void SetMatchTo(const std::string& Value);
  void SetCaseInsensitive(bool Value);

  // True when this node matches the whole of Text; on success the lines of the named
  // nodes below it are appended to Results, on failure nothing is appended.
  bool Validation(const std::string& Text, TStringList& Results, std::int32_t& Position);
  // Group matching from child Index (sequence) or over all children (alternatives).
  bool Parse(const std::string& Text, std::int32_t Index, TStringList& Results);
  void BeforeParsingCheck(std::int32_t Index, const std::string& Text, std::int32_t& Candidate,
                          bool& CanMatch);
  void AddToResult(TStringList& Results, const TQRVParser* Parser, const std::string& Value);

  std::string ClassName() const override { return "TQRVParser"; }
};

// Matches many pieces of one text against one tree, sharing work between them: a match of
// a node on a piece depends only on the piece, so what was learnt for one piece is kept
// for every later piece of the same text (the comma-growing item tries of one list).
// Results are exactly those of Root->Validation on the piece. The tree and the text must
// outlive the matcher and must not change while it is in use; a matcher is used on the
// thread that made it. A piece outside the text is cut to the text.
class TQRVMatcher {
 public:
  TQRVMatcher(TQRVParser* Root, const std::string& Text);
  ~TQRVMatcher();
  TQRVMatcher(const TQRVMatcher&) = delete;
  TQRVMatcher& operator=(const TQRVMatcher&) = delete;

  // Validation of Root on Text.substr(First, Length) (0-based First).
  bool Validate(std::int32_t First, std::int32_t Length, TStringList& Results);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace qrvParser
