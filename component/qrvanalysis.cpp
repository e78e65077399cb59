// Statement analysis: the frame of an extended CREATE TABLE statement and the splitting
// of its item list into items matched one at a time.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <typeinfo>

#include "component/qrvgrammar.h"
#include "component/qrvmessages.h"
#include "component/qrvtablewright.h"
#include "host/sysutils.h"
#include "parser/qrvparser.h"

namespace qrvTablewright {

namespace {

constexpr std::string_view kCreateTable = "CREATE TABLE ";
constexpr std::size_t kNearLength = 30;

bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }

// Narrows [first, last) of text to its trimmed part.
void TrimRange(const std::string& text, std::size_t& first, std::size_t& last) {
  while (first < last && IsTrimmed(text[first])) ++first;
  while (last > first && IsTrimmed(text[last - 1])) --last;
}

}  // namespace

void TQRVTablewright::Parse(const std::string& Statement) {
  DoBeforeParsing();
  ClearAll();

  std::string text = host::Trim(Statement);
  if (host::UpperCase(std::string_view(text).substr(0, kCreateTable.size())) != kCreateTable)
    throw host::Exception(messages::CreateTableNotFound());
  text = host::Trim(std::string_view(text).substr(kCreateTable.size()));

  const std::size_t open = text.find('(');
  if (open == std::string::npos) throw host::Exception(messages::TableNameNotFound());
  SetTableName(text.substr(0, open));

  std::string list = text.substr(open + 1);
  if (!list.empty() && list.back() == ';') list.pop_back();
  list = host::Trim(list);
  if (list.empty() || list.back() != ')')
    throw host::Exception(messages::MissingClosingParenthesis());
  list.pop_back();
  // The matcher addresses pieces with 32-bit positions.
  if (list.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    throw host::Exception(messages::StatementTooLong());

  const auto grammar = BuildColumnOrConstraintGrammar();
  qrvParser::TQRVMatcher matcher(grammar.get(), list);
  // Only a derived class runs code of its own between two items (ItemMatched). Unless it
  // only watches, it may rename columns there, so lookups then scan for the whole parse.
  const bool watched = typeid(*this) != typeid(TQRVTablewright);
  std::optional<TQRVColumns::TUnindexed> unindexed;
  if (watched && !ItemMatchedOnlyWatches()) unindexed.emplace(FColumns);
  // One result list serves every try; emptied and rewound it is a new list to every
  // reader, and it keeps its room for the lines.
  TQRVStringList results;
  auto tryItem = [&](std::size_t first, std::size_t last) {
    results.Clear();
    results.First();
    TrimRange(list, first, last);
    if (!matcher.Validate(static_cast<std::int32_t>(first), static_cast<std::int32_t>(last - first),
                          results))
      return false;
    if (watched) ItemMatched(list.substr(first, last - first), results);
    ProcessParseResults(results);
    return true;
  };

  // An item grows comma by comma until it matches: commas also occur inside items, as in
  // NUMERIC(10,2) or a column list.
  std::size_t start = 0;
  std::size_t comma = list.find(',');
  while (comma != std::string::npos) {
    if (tryItem(start, comma)) {
      start = comma + 1;
      comma = list.find(',', start);
    } else {
      comma = list.find(',', comma + 1);
    }
  }

  if (!tryItem(start, list.size())) {
    std::size_t first = start, last = list.size();
    TrimRange(list, first, last);
    throw host::Exception(
        messages::UnmatchedItem(list.substr(first, std::min(kNearLength, last - first))));
  }
  unindexed.reset();
  DoAfterParsing();
}

}  // namespace qrvTablewright
