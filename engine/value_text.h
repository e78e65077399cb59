// Field values as text, the way the tools and local SQL show them: dates
// YYYY-MM-DD, times HH:MM:SS[.mmm], timestamps "YYYY-MM-DD HH:MM:SS[.mmm]", numbers in
// their shortest exact form, logicals true/false, bytes and binary BLOBs in hex.
//
// Years outside 0 to 9999 take ISO 8601's expanded form, a sign and at least four
// digits: "-0001-12-31", "+10000-01-01". Years count as ISO 8601 counts them, so the
// day before 0001-01-01 is 0000-12-31. Paradox software in the field stores such days.
#pragma once

#include <cstddef>
#include <string>

#include "engine/descriptor.h"

namespace engine {

// "" for blank.
std::string ValueToText(const Value& v, FieldType type);

// The texts of dates, times and timestamps written into out without allocating,
// followed by a NUL; return their length. A time outside a day (damaged data) is
// written as printf writes its parts. A timestamp that is not finite, or whose day
// is beyond any date's, is written as its number of milliseconds.
size_t DateChars(Date d, char (&out)[32]);
size_t TimeChars(Time t, char (&out)[32]);
size_t TimestampChars(Timestamp ts, char (&out)[32]);

}  // namespace engine
