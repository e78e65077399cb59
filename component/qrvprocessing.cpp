// Parse-result processing: the result lines of one matched item become columns, keys,
// references, ranges and unique constraints, with the checks the grammar cannot make.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "component/qrvmessages.h"
#include "component/qrvtablewright.h"
#include "component/qrvtags_internal.h"
#include "host/sysutils.h"

namespace qrvTablewright {

namespace {

bool IsQuote(char c) { return c == '"' || c == '\''; }

// The tags processing looks for.
enum Tag : std::uint8_t {
  kNormalColumn, kDataType, kNullConstraint, kUniqueConstraint, kDefaultValue,
  kReferenceName, kReferences, kRefColumn, kPrimaryKey, kCheckColumn, kMinValue,
  kMaxValue, kPkColumn, kUniqueColumn, kFkColumn, kOtherTag
};
constexpr std::string_view kTagNames[] = {
    "NORMALCOLUMN", "DATATYPE",   "NULLCONSTRAINT", "UNIQUECONSTRAINT", "DEFAULTVALUE",
    "REFERENCENAME", "REFERENCES", "REFCOLUMN",     "PRIMARY KEY",      "CHECKCOLUMN",
    "MINVALUE",     "MAXVALUE",   "PKCOLUMN",       "UNIQUECOLUMN",     "FKCOLUMN"};
// The searches of one call over one result list. Each line's tag is worked out once, by
// the rule of TQRVStringList::FindNext (the first 20 characters, trimmed, compared in
// ASCII upper case); FindNext here then moves Results.Cursor and fills Value exactly as
// Results.FindNext with that tag's name would. The lines do not change meanwhile.
class TTagSearch {
 public:
  explicit TTagSearch(TQRVStringList& Results) : FResults(Results) {
    const auto count = static_cast<std::size_t>(Results.Count());
    FTags = FFew;
    if (count > sizeof FFew) {
      FMany.resize(count);
      FTags = FMany.data();
    }
    int i = 0;
    for (const std::string& line : Results) {
      const Tag tag = TagOf(line);
      FTags[i] = tag;
      if (FFirst[tag] < 0) FFirst[tag] = i;
      ++i;
    }
  }

  bool FindNext(Tag tag, std::string& Value) {
    const int count = FResults.Count();
    if (FResults.Cursor < 0) return FResults.FindNext(std::string(kTagNames[tag]), Value);
    // Nothing carries the tag before its first line (or at all when there is none).
    if (FFirst[tag] >= 0)
      for (int i = std::max(FResults.Cursor, FFirst[tag]); i < count; ++i)
        if (FTags[i] == tag) return Found(i, Value);
    if (FResults.Cursor < count) FResults.Cursor = count;
    Value.clear();
    return false;
  }

  // FindNext from the first line.
  bool FindFirst(Tag tag, std::string& Value) {
    FResults.First();
    return FindNext(tag, Value);
  }

 private:
  static Tag TagOf(std::string_view line) {
    for (std::size_t t = 0; t < std::size(kTagNames); ++t)
      if (TagIs(line, kTagNames[t])) return static_cast<Tag>(t);
    return kOtherTag;
  }

  bool Found(int i, std::string& Value) {
    FResults.Cursor = i + 1;
    const std::string& line = FResults.begin()[i];
    if (line.size() > kValueStart)
      Value.assign(line, kValueStart);
    else
      Value.clear();
    return true;
  }

  TQRVStringList& FResults;
  int FFirst[kOtherTag + 1] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  std::uint8_t FFew[64];
  std::vector<std::uint8_t> FMany;
  std::uint8_t* FTags;
};

}  // namespace

std::string StripQuotes(const std::string& Value) {
  std::string result = Value;
  if (!result.empty() && IsQuote(result.front())) result.erase(0, 1);
  if (!result.empty() && IsQuote(result.back())) result.pop_back();
  return result;
}

void TQRVTablewright::ProcessParseResults(TQRVStringList& Results) {
  std::string value;
  TTagSearch search(Results);
  // Search from the first line; a miss leaves the empty string.
  auto findFirst = [&](Tag tag, std::string& found) { return search.FindFirst(tag, found); };

  if (findFirst(kNormalColumn, value)) {
    // Column definition.
    const std::string name = value;
    std::string dataType;
    if (!search.FindNext(kDataType, dataType)) return;
    const bool notNull = findFirst(kNullConstraint, value);
    const bool unique = findFirst(kUniqueConstraint, value);
    std::string defaultValue;
    if (findFirst(kDefaultValue, value)) defaultValue = StripQuotes(value);
    std::string refName, refTable, refColumn;
    findFirst(kReferenceName, refName);
    if (findFirst(kReferences, refTable)) search.FindNext(kRefColumn, refColumn);
    const bool primaryKey = findFirst(kPrimaryKey, value);
    std::string checkColumn, minText, maxText;
    bool hasMin = false, hasMax = false;
    if (findFirst(kCheckColumn, checkColumn)) {
      hasMin = findFirst(kMinValue, minText);
      hasMax = findFirst(kMaxValue, maxText);
    }

    FColumns.AddColumn(name, dataType, 0, 0, notNull, primaryKey, defaultValue);
    TQRVColumn* column = FColumns.Last();
    if (!refTable.empty()) {
      column->RefTable = refTable;
      column->RefName = refName;
      if (host::Trim(refColumn).empty())
        throw host::Exception(messages::NoReferenceColumnFor(column->Name));
      column->RefColumn = refColumn;
    }
    if (!checkColumn.empty()) {
      if (!FColumns.ColumnExists(checkColumn))
        throw host::Exception(messages::CheckUnknownColumn(checkColumn));
      TQRVColumn* checked = FColumns.ColumnByName(checkColumn);
      if (hasMin) checked->SetMinValue(host::StrToFloat(minText));
      if (hasMax) checked->SetMaxValue(host::StrToFloat(maxText));
    }
    if (unique) {
      auto constraint = std::make_unique<TQRVConstraint>();
      FConstraints.Add(constraint.get());
      TQRVConstraint* added = constraint.release();
      added->Columns.Add(column);
      added->Unique = true;
    }
    return;
  }

  if (findFirst(kPkColumn, value)) {
    // Primary-key table constraint.
    Results.First();
    while (search.FindNext(kPkColumn, value)) {
      if (!FColumns.ColumnExists(value))
        throw host::Exception(messages::PrimaryKeyUnknownColumn(value));
      TQRVColumn* column = FColumns.ColumnByName(value);
      if (column->PrimaryKey) throw host::Exception(messages::PrimaryKeyAlreadyDefined(value));
      column->PrimaryKey = true;
    }
    return;
  }

  if (findFirst(kUniqueColumn, value)) {
    // Unique table constraint: the constraint exists before its first name is checked.
    Results.First();
    bool firstName = true;
    while (search.FindNext(kUniqueColumn, value)) {
      if (firstName) {
        auto constraint = std::make_unique<TQRVConstraint>();
        FConstraints.Add(constraint.get());
        constraint.release();
        firstName = false;
      }
      if (!FColumns.ColumnExists(value))
        throw host::Exception(messages::UniqueUnknownColumn(value));
      TQRVConstraint* constraint = FConstraints.Last();
      constraint->Columns.Add(FColumns.ColumnByName(value));
      constraint->Unique = true;
    }
    return;
  }

  std::string checkColumn;
  if (findFirst(kCheckColumn, checkColumn)) {
    // Check table constraint.
    std::string minText, maxText;
    const bool hasMin = findFirst(kMinValue, minText);
    const bool hasMax = findFirst(kMaxValue, maxText);
    if (!FColumns.ColumnExists(checkColumn))
      throw host::Exception(messages::CheckTableUnknownColumn(checkColumn));
    TQRVColumn* column = FColumns.ColumnByName(checkColumn);
    if (hasMin) column->SetMinValue(host::StrToFloat(minText));
    if (hasMax) column->SetMaxValue(host::StrToFloat(maxText));
    return;
  }

  // Foreign-key table constraint: the n-th FKCOLUMN pairs with the n-th REFCOLUMN; all
  // pairs share the item's REFERENCES and REFERENCENAME.
  std::int32_t refPosition = 0;
  Results.First();
  std::string child;
  while (search.FindNext(kFkColumn, child)) {
    const std::int32_t fkPosition = Results.Cursor;
    Results.Cursor = refPosition;
    std::string refColumn;
    if (!search.FindNext(kRefColumn, refColumn)) return;
    refPosition = Results.Cursor;
    std::string refName, refTable;
    findFirst(kReferenceName, refName);
    if (!findFirst(kReferences, refTable))
      throw host::Exception(messages::ForeignKeyWithoutReference(child));
    if (!FColumns.ColumnExists(child))
      throw host::Exception(messages::ForeignKeyUnknownColumn(child));
    TQRVColumn* column = FColumns.ColumnByName(child);
    if (!column->RefTable.empty())
      throw host::Exception(messages::ForeignKeyAlreadyReferenced(child));
    column->RefTable = refTable;
    column->RefName = refName;
    column->RefColumn = refColumn;
    Results.Cursor = fkPosition;
  }
}

}  // namespace qrvTablewright
