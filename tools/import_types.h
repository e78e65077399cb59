// The field list of `import --create --types`: NAME:TYPE items separated by commas, in
// the table's field order. TYPE is a Paradox field-type letter with its size where the
// type has one (A40, Y16, #2 for a BCD with 2 decimals, M20 for a memo keeping 20
// bytes in the record; BLOBs and BCD may leave it out), then '*' for a field of the
// primary key, which must be the leading fields: "ID:I*,NAME:A40,PRICE:$,WHEN:@".
#pragma once

#include <stdexcept>
#include <string>

#include "engine/descriptor.h"

namespace tools {

class TypesError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The descriptor of table `name` with these fields; TypesError says what is wrong.
engine::TableDesc TableFromTypes(const std::string& name, const std::string& types);

}  // namespace tools
