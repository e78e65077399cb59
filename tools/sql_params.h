// Values for the placeholders of statements run by `sql` and `shell`: --param VALUE
// (each "?" takes the next one in order), --param NAME=VALUE (":NAME") and the shell's
// `.param set NAME VALUE`. A statement left with a placeholder that has no value is
// refused before it runs, where SQLite would run it with NULL.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/value.h"

namespace host {
class TQuery;
}

namespace tools {

// A value as typed: a whole number (an Integer when it fits 32 bits, else a Number), a
// decimal number, NULL (any case), a text in single quotes ('it''s', so '42' stays a
// text), anything else the text as it is.
engine::Value ParamValue(const std::string& text);

struct SqlParams {
  std::vector<engine::Value> positional;
  std::vector<std::pair<std::string, engine::Value>> named;  // a name once, as last set
  // One --param argument: NAME=VALUE when it starts with a name and '=', else a value
  // for the next "?" (a leading '=' is dropped: "=a=b" gives the value "a=b").
  void Add(const std::string& argument);
  void Set(const std::string& name, const engine::Value& value);
  bool Empty() const { return positional.empty() && named.empty(); }
};

// The placeholders of a statement outside quotes, identifiers and comments: how many
// "?" it has, the names of its ":NAME" in order of first use, and the placeholders no
// value can be given to from here ("?3", "@x", "$x", ":1"), as written.
struct Placeholders {
  int unnamed = 0;
  std::vector<std::string> names;
  std::vector<std::string> unbindable;
};
Placeholders FindPlaceholders(std::string_view sql);

// Why the statement cannot run with params, or "" when it can: placeholders without a
// value, or one that takes no value from here. With strict (sql's --param) also a value
// that no placeholder takes.
std::string ParamProblem(const Placeholders& found, const SqlParams& params, bool strict);

// Binds params to the placeholders of q's text (set before); values no placeholder takes
// are left out.
void BindParams(host::TQuery& q, const Placeholders& found, const SqlParams& params);

}  // namespace tools
