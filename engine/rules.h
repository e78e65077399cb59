// Validity checks of a table, applied to each record written: defaults fill blank
// fields of a new record, then required, minimum, maximum (inclusive) and pictures
// are checked. Pure functions of the descriptor and the record: no I/O.
//
//   BlankEmptyValues(desc, record);         // '' is blank
//   ApplyDefaults(desc, record);            // inserts only
//   CheckRecord(desc, record, "ORDERS.DB");  // throws on the first failing check
#pragma once

#include <string>
#include <string_view>

#include "engine/descriptor.h"

namespace engine {

// Makes every empty value of a text, bytes or BLOB field blank: its stored form is all
// zero bytes, the blank value, so every check must see it as the blank it reads back as.
void BlankEmptyValues(const TableDesc& desc, Record& record);

// Puts the default of every field that has one into the blank fields of `record`.
void ApplyDefaults(const TableDesc& desc, Record& record);

// Checks `record` against every validity check of `desc`, in field order, and within a
// field: required, minimum, maximum, picture. Throws EngineError naming `table` and
// the field: kReqdErr for a blank required field, kMinValErr / kMaxValErr for a value
// outside the bounds, kInvalidParam (with the picture as detail) for an Alpha value
// the picture does not accept. A field whose picture converts letters (& !) gets the
// converted value written into `record`. Blank values pass every check but required.
// A change (`before`: the record as stored) checks required on every field but the
// value checks only on the values it changes: a stored value is kept as it is (tables
// hold values from before a check was added).
void CheckRecord(const TableDesc& desc, Record& record, const std::string& table,
                 const Record* before = nullptr);

// Orders two non-blank values of one field type: < 0, 0, > 0. Integer and floating
// values compare as numbers with each other; BCD by its decimal value; Alpha by bytes.
int CompareValues(const Value& a, const Value& b);

// Whether `value` matches the Paradox picture `picture` as a whole; on a match
// `converted` (if given) receives the value with the picture's conversions applied.
// Picture language: # digit, ? letter, & letter to upper case, @ any character, ! any
// character to upper case, ; next character literally, *n / * repeat, [ ] optional,
// { } group, "," alternatives; any other character stands for itself (letters without
// regard to case). A malformed picture accepts every value.
bool MatchPicture(std::string_view picture, std::string_view value, std::string* converted);

}  // namespace engine
