// Field values in local SQL's terms: the text forms of dates and times, and the
// conversion of a value given in SQL (integer, real, text, blob) to a field's own
// value, refusing what does not fit rather than cutting it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/descriptor.h"
#include "engine/value.h"
#include "engine/value_text.h"

namespace engine::sql {

// 'YYYY-MM-DD', 'HH:MM:SS' with '.mmm' when the milliseconds are not 0, and the two
// joined by a blank.
std::string DateText(Date d);
std::string TimeText(Time t);
std::string TimestampText(Timestamp ts);
// The same texts written into out without allocating (engine/value_text.h: one form
// for every output, years outside 0 to 9999 as "-0001-12-31", "+10000-01-01").
using engine::DateChars;
using engine::TimeChars;
using engine::TimestampChars;

// Accepted on input: 'YYYY-MM-DD' and the U.S. form 'M/D/YYYY' (and the exact text
// DateChars gives for other years); 'HH:MM[:SS[.mmm]]'
// with an optional AM/PM marker (an hour above 12 wins over the marker); a timestamp
// is a date, optionally followed by a blank (or 'T') and a time. nullopt when the text
// is not such a value or names no real day or time.
std::optional<Date> ParseDate(std::string_view text);
std::optional<Time> ParseTime(std::string_view text);
std::optional<Timestamp> ParseTimestamp(std::string_view text);

// A value as SQL hands it over: integer, real, or text / blob bytes in text.
struct SqlValue {
  enum Kind { kNull, kInteger, kReal, kText, kBlob };
  Kind kind = kNull;
  int64_t integer = 0;
  double real = 0;
  std::string_view text;
};

// The field's value for v. Throws EngineError kInvalidParam naming the table and the
// field, with a detail line, when v does not fit the field (too long, out of range,
// not a date, more decimals than a BCD field holds, ...).
Value ToFieldValue(const FieldDesc& field, const SqlValue& v, const std::string& table);

// Whether an index orders the values of a field of this type as SQLite orders what it
// reads of them: numbers and logicals. Alpha keys are in code-page bytes and SQLite's
// texts in UTF-8; dates, times and BCD values read as texts, whose order is not theirs.
bool IndexOrderIsSqlites(format::FieldType type);

// How the values of a result column read back: by the kind of table field it is
// (kFree: no field).
enum class ColumnKind : uint8_t { kFree, kShort, kLong, kLogical, kReal, kText, kDate, kTime, kTimestamp, kOtherField };
ColumnKind KindOf(const FieldDesc* field);

// A result value that is not in its column's commonest forms: the field's value for it
// when it is one (field may be null: no field), otherwise the value as it is (a derived
// value under a field's type that is none of its values, say a text in a number column
// of a union).
Value ResultValue(const FieldDesc* field, const SqlValue& v);

}  // namespace engine::sql
