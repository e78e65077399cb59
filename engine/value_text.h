// Field values as text, the way the tools and local SQL show them: dates
// YYYY-MM-DD, times HH:MM:SS[.mmm], timestamps "YYYY-MM-DD HH:MM:SS[.mmm]", numbers in
// their shortest exact form, logicals true/false, bytes and binary BLOBs in hex.
#pragma once

#include <string>

#include "engine/descriptor.h"

namespace engine {

// "" for blank.
std::string ValueToText(const Value& v, FieldType type);

}  // namespace engine
