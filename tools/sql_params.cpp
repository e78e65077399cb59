/*
 * Turns command-line arguments into typed values, finds the placeholders in a statement's text,
 * and matches the two. Add and Set fill a SqlParams, with ParamValue choosing the type of what Add
 * receives. FindPlaceholders scans the text without running it, and ParamProblem compares its
 * result with the values. BindParams comes last, on a query whose text is already set, and
 * silently passes over names without a value, so ParamProblem has to be asked first. Names are
 * compared without regard to case throughout.
 */
#include "tools/sql_params.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "host/db/dbtables.h"

namespace tools {
namespace {

// The cast matters: std::isalpha is undefined for negative values, which a plain char may hold for
// bytes above 127.
bool NameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool NameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// nullptr means the name was not given, which differs from a name given as NULL. The pointer
// refers into params.named and holds only until that vector changes.
const engine::Value* Named(const SqlParams& params, const std::string& name) {
  for (const auto& [n, v] : params.named)
    if (SameName(n, name)) return &v;
  return nullptr;
}

}  // namespace

engine::Value ParamValue(const std::string& text) {
  if (SameName(text, "NULL")) return engine::Value::Blank();
  // The length check keeps a lone quote from serving as both the opening and the closing one.
  if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') {
    std::string inner;
    for (size_t i = 1; i + 1 < text.size(); ++i) {
      inner += text[i];
      // Skips the second quote of a pair, so 'it''s' gives it's. Reading text[i + 1] stays in
      // range because the loop stops before the closing quote.
      if (text[i] == '\'' && text[i + 1] == '\'') ++i;
    }
    return engine::Value(inner);
  }
  // Only digits, signs, a point and exponents read as a number (strtod would also take
  // "inf", "nan" and hexadecimal).
  const bool numeric = !text.empty() && text.find_first_not_of("0123456789+-.eE") == std::string::npos &&
                       text.find_first_of("0123456789") != std::string::npos;
  if (numeric) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    // For "1.5" or "2e3" this stops at the point or the e, so *end is not the terminator and
    // strtod gets its turn.
    long long whole = std::strtoll(begin, &end, 10);
    if (*end == '\0' && errno == 0) {
      // 2147483647 is still an Integer; 2147483648 goes on to the next test and becomes a Number.
      if (whole >= std::numeric_limits<int32_t>::min() && whole <= std::numeric_limits<int32_t>::max())
        return engine::Value(static_cast<int32_t>(whole));
      // Up to 2^53 = 9007199254740992 a double holds every whole number exactly.
      if (std::llabs(whole) <= (1LL << 53)) return engine::Value(static_cast<double>(whole));
      return engine::Value(text);  // a Number would round it: SQLite converts the text
    }
    double real = std::strtod(begin, &end);
    // Text that strtod doesn't consume whole, such as "1.2.3", and values too large for a double,
    // such as "1e999", stay texts.
    if (*end == '\0' && std::isfinite(real)) return engine::Value(real);
  }
  return engine::Value(text);
}

// "id=5" sets id to the Integer 5, while "a b=c" becomes one positional text, because the blank
// before the '=' rules out a name.
void SqlParams::Add(const std::string& argument) {
  size_t eq = argument.find('=');
  if (eq != std::string::npos && eq > 0 && NameStart(argument[0])) {
    bool name = true;
    for (size_t i = 0; i < eq; ++i) name = name && NameChar(argument[i]);
    if (name) {
      Set(argument.substr(0, eq), ParamValue(argument.substr(eq + 1)));
      return;
    }
  }
  positional.push_back(ParamValue(eq == 0 ? argument.substr(1) : argument));
}

// A name that differs only in case replaces the earlier entry and its spelling, so Named never has
// two candidates.
void SqlParams::Set(const std::string& name, const engine::Value& value) {
  for (auto& [n, v] : named)
    if (SameName(n, name)) {
      n = name;
      v = value;
      return;
    }
  named.emplace_back(name, value);
}

Placeholders FindPlaceholders(std::string_view sql) {
  Placeholders found;
  // Gives the index of the last character of end, from which the loop's ++i steps on. When end is
  // not found it gives the text's size, so an unclosed quote or comment swallows the rest.
  auto skipTo = [&](size_t from, std::string_view end) {
    size_t at = sql.find(end, from);
    return at == std::string_view::npos ? sql.size() : at + end.size() - 1;
  };
  for (size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    const char next = i + 1 < sql.size() ? sql[i + 1] : '\0';
    if (c == '\'' || c == '"' || c == '`') {
      i = skipTo(i + 1, std::string_view(&c, 1));  // a doubled quote reopens at once
    } else if (c == '[') {
      i = skipTo(i + 1, "]");
    } else if (c == '-' && next == '-') {
      i = skipTo(i, "\n");
    } else if (c == '/' && next == '*') {
      i = skipTo(i + 2, "*/");
    } else if (c == '?') {
      size_t j = i + 1;
      while (j < sql.size() && std::isdigit(static_cast<unsigned char>(sql[j]))) ++j;
      if (j == i + 1)
        ++found.unnamed;
      else
        found.unbindable.emplace_back(sql.substr(i, j - i));
      i = j - 1;
    } else if ((c == ':' || c == '@' || c == '$') && NameChar(next)) {
      size_t j = i + 1;
      while (j < sql.size() && NameChar(sql[j])) ++j;
      std::string name(sql.substr(i + 1, j - i - 1));
      // ":1", "@x" and "$x" fail this test and are kept as written for ParamProblem's message.
      if (c == ':' && NameStart(name[0])) {
        bool seen = false;
        // A name used twice, even as :id and :ID, is listed once and so takes a single value.
        for (const std::string& n : found.names) seen = seen || SameName(n, name);
        if (!seen) found.names.push_back(name);
      } else {
        found.unbindable.emplace_back(sql.substr(i, j - i));
      }
      i = j - 1;
    }
  }
  return found;
}

// Problems are reported in a fixed order: unbindable placeholders, then missing values, then
// surplus ones if strict. The surplus messages must keep starting with "--param", since the sql
// subcommand recognises them by that.
std::string ParamProblem(const Placeholders& found, const SqlParams& params, bool strict) {
  if (!found.unbindable.empty())
    return "The placeholder " + found.unbindable.front() +
           " takes no value from the command line or the shell: write ? or :NAME.";
  std::vector<std::string> missing;
  // With one positional value and three ?, i runs over 1 and 2, so numbers 2 and 3 are listed.
  for (int i = static_cast<int>(params.positional.size()); i < found.unnamed; ++i)
    missing.push_back("? (number " + std::to_string(i + 1) + ")");
  for (const std::string& n : found.names)
    if (!Named(params, n)) missing.push_back(":" + n);
  if (!missing.empty()) {
    std::string list;
    for (const std::string& m : missing) list += (list.empty() ? "" : ", ") + m;
    return "The statement has placeholders without a value: " + list +
           ".\nGive --param VALUE for each ? in order and --param NAME=VALUE for each :NAME"
           " (in the shell also .param set NAME VALUE).";
  }
  if (!strict) return "";
  if (static_cast<int>(params.positional.size()) > found.unnamed)
    return "--param: more values without a name than the statement has placeholders ? (" +
           std::to_string(params.positional.size()) + " for " + std::to_string(found.unnamed) + ")";
  for (const auto& [n, v] : params.named) {
    bool used = false;
    for (const std::string& name : found.names) used = used || SameName(name, n);
    if (!used) return "--param " + n + ": the statement has no placeholder :" + n;
  }
  return "";
}

void BindParams(host::TQuery& q, const Placeholders& found, const SqlParams& params) {
  // Parameters without a name are created one after another, so their order must be that of the ?
  // in the text.
  for (int i = 0; i < found.unnamed && i < static_cast<int>(params.positional.size()); ++i)
    q.Params().CreateParam("").SetValue(params.positional[static_cast<size_t>(i)]);
  for (const std::string& n : found.names)
    if (const engine::Value* v = Named(params, n)) q.ParamByName(n).SetValue(*v);
}

}  // namespace tools
