#include "engine/sql/direct_select.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "engine/errors.h"
#include "engine/sql/values.h"
#include "engine/table.h"

namespace engine::sql {

using format::FieldType;

// --- the statement ----------------------------------------------------------------

namespace {

enum class Tok : uint8_t { kEnd, kWord, kQuoted, kNumber, kPunct, kParam };

struct Token {
  Tok kind = Tok::kEnd;
  std::string text;  // a word as written, a quoted name without quotes, the punctuation
};

// A vertical tab is not in this set, so it makes Tokens give up.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
// Plain ranges instead of isalpha, so the answer does not depend on the locale.
bool IsWordStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsWordChar(char c) { return IsWordStart(c) || IsDigit(c); }

// The statement's tokens; nullopt for anything this road does not read exactly as
// SQLite does (bytes beyond ASCII, other quotes, numbers with fractions or exponents,
// numbered parameters, an unterminated comment, ...).
std::optional<std::vector<Token>> Tokens(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0;
  for (;;) {
    while (i < s.size()) {
      if (IsBlank(s[i])) {
        ++i;
      } else if (s.compare(i, 2, "--") == 0) {
        size_t end = s.find('\n', i);
        i = end == std::string_view::npos ? s.size() : end + 1;
      } else if (s.compare(i, 2, "/*") == 0) {
        size_t end = s.find("*/", i + 2);
        if (end == std::string_view::npos) return std::nullopt;
        i = end + 2;
      } else {
        break;
      }
    }
    if (i >= s.size()) {
      // The final kEnd token stops DirectParser, whose tests match words and punctuation and
      // therefore do not step past it.
      out.push_back(Token{});
      return out;
    }
    const char c = s[i];
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    Token t;
    if (IsWordStart(c)) {
      size_t start = i;
      while (i < s.size() && IsWordChar(s[i])) ++i;
      // In SQLite a '$' or a byte beyond ASCII would continue the identifier. Cutting the word
      // here would give a different name, so the statement is given up.
      if (i < s.size() && (s[i] == '$' || static_cast<unsigned char>(s[i]) >= 0x80)) return std::nullopt;
      t.kind = Tok::kWord;
      t.text = std::string(s.substr(start, i - start));
    } else if (IsDigit(c)) {
      size_t start = i;
      while (i < s.size() && IsDigit(s[i])) ++i;
      // Covers 1.5, 1e3 and 0x10, where the digits alone would be the wrong number.
      if (i < s.size() && (IsWordChar(s[i]) || s[i] == '.' || s[i] == '$')) return std::nullopt;
      t.kind = Tok::kNumber;
      t.text = std::string(s.substr(start, i - start));
    } else if (c == '"') {
      // The character loop keeps everything up to the closing quote, including blanks and comment
      // marks; a doubled quote adds one quote character. Empty and unterminated names are given
      // up.
      ++i;
      for (;;) {
        if (i >= s.size()) return std::nullopt;
        if (static_cast<unsigned char>(s[i]) >= 0x80) return std::nullopt;
        if (s[i] == '"') {
          if (i + 1 < s.size() && s[i + 1] == '"') {
            t.text += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        t.text += s[i++];
      }
      if (t.text.empty()) return std::nullopt;
      t.kind = Tok::kQuoted;
    } else if (c == '?') {
      ++i;
      // "?5" is a numbered parameter, which the counting of plain '?' does not cover.
      if (i < s.size() && IsDigit(s[i])) return std::nullopt;
      t.kind = Tok::kParam;
      t.text = "?";
    } else if (c == ':' || c == '@' || c == '$') {
      // The prefix character stays in the text, because Plan compares the name with ':', '@' or
      // '$' in front. A prefix with no name behind it is given up.
      size_t start = i++;
      while (i < s.size() && IsWordChar(s[i])) ++i;
      if (i == start + 1) return std::nullopt;
      // SQLite can read a parameter name on through "::" or a parenthesis, so stopping here could
      // cut it short.
      if (i < s.size() && (s[i] == ':' || s[i] == '(' || s[i] == '$' || static_cast<unsigned char>(s[i]) >= 0x80))
        return std::nullopt;
      t.kind = Tok::kParam;
      t.text = std::string(s.substr(start, i - start));
    } else if (c == '<' || c == '>') {
      ++i;
      t.kind = Tok::kPunct;
      t.text = std::string(1, c);
      // "<=" and ">=" become one token, so the parser cannot mistake them for "<" followed by
      // something else.
      if (i < s.size() && s[i] == '=') {
        t.text += '=';
        ++i;
      } else if (i < s.size() && (s[i] == '>' || s[i] == '<')) {
        return std::nullopt;  // <>, <<, >>
      }
    } else if (c == '=' || c == '*' || c == ',' || c == ';' || c == '-') {
      ++i;
      // "==" and "->" are operators of their own in SQLite. "--" cannot reach this point, as it
      // was skipped as a comment above.
      if (c == '=' && i < s.size() && s[i] == '=') return std::nullopt;
      if (c == '-' && i < s.size() && s[i] == '>') return std::nullopt;
      t.kind = Tok::kPunct;
      t.text = std::string(1, c);
    } else {
      return std::nullopt;
    }
    out.push_back(std::move(t));
  }
}

}  // namespace

// Reads the statement's tokens by the road's grammar; any other token stops it.
class DirectParser {
 public:
  explicit DirectParser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

  // Returns null at the first token outside the grammar. Aliases, joins, OR, DESC, LIMIT and
  // functions all end that way, most simply by being left over at the final kEnd test.
  std::unique_ptr<DirectSelect> Run() {
    std::unique_ptr<DirectSelect> s(new DirectSelect);
    if (!Keyword("SELECT")) return nullptr;
    if (Punct("*")) {
      s->star_ = true;
    } else {
      do {
        auto name = Name();
        if (!name) return nullptr;
        s->select_.push_back(std::move(*name));
      } while (Punct(","));
    }
    if (!Keyword("FROM")) return nullptr;
    auto table = Name();
    if (!table) return nullptr;
    s->table_ = std::move(*table);
    if (Keyword("WHERE")) {
      do {
        auto column = Name();
        if (!column) return nullptr;
        if (Keyword("BETWEEN")) {
          auto low = Value();
          if (!low || !Keyword("AND")) return nullptr;
          auto high = Value();
          if (!high) return nullptr;
          // BETWEEN becomes two conditions: Id BETWEEN 3 AND 7 is stored as Id >= 3 and Id <= 7.
          // The column name is copied because both need it.
          s->where_.push_back({*column, DirectSelect::Op::kGe, std::move(*low)});
          s->where_.push_back({*column, DirectSelect::Op::kLe, std::move(*high)});
          // In a do-while, continue goes to the loop's condition, so this looks for the next AND.
          // The AND inside BETWEEN has already been consumed.
          continue;
        }
        std::optional<DirectSelect::Op> op;
        static constexpr std::pair<const char*, DirectSelect::Op> kOps[] = {
            {"=", DirectSelect::Op::kEq}, {"<", DirectSelect::Op::kLt}, {"<=", DirectSelect::Op::kLe},
            {">", DirectSelect::Op::kGt}, {">=", DirectSelect::Op::kGe}};
        // Once op is set, the && stops before Punct, so no second operator is consumed.
        for (const auto& [text, o] : kOps)
          if (!op && Punct(text)) op = o;
        if (!op) return nullptr;
        auto value = Value();
        if (!value) return nullptr;
        s->where_.push_back({std::move(*column), *op, std::move(*value)});
      } while (Keyword("AND"));
    }
    if (Keyword("ORDER")) {
      if (!Keyword("BY")) return nullptr;
      do {
        auto name = Name();
        if (!name) return nullptr;
        // The result is ignored since ASC is the default. DESC is not consumed and so fails the
        // final test.
        Keyword("ASC");
        s->orderBy_.push_back(std::move(*name));
      } while (Punct(","));
    }
    Punct(";");
    if (t_[pos_].kind != Tok::kEnd) return nullptr;
    return s;
  }

 private:
  const Token& Peek() const { return t_[pos_]; }
  // Steps on only when the word matches. A quoted name has another kind, so "select" in quotes is
  // not a keyword.
  bool Keyword(const char* word) {
    if (Peek().kind != Tok::kWord || !SameName(Peek().text, word)) return false;
    ++pos_;
    return true;
  }
  bool Punct(const char* p) {
    if (Peek().kind != Tok::kPunct || Peek().text != p) return false;
    ++pos_;
    return true;
  }
  // A bare name that is no keyword of SQLite's, or a double-quoted one.
  std::optional<std::string> Name() {
    const Token& t = Peek();
    if (t.kind == Tok::kQuoted ||
        (t.kind == Tok::kWord && !sqlite3_keyword_check(t.text.data(), static_cast<int>(t.text.size())))) {
      ++pos_;
      return t.text;
    }
    return std::nullopt;
  }
  // Reads a parameter or a whole number with an optional minus. A minus before a parameter is
  // refused, because a number must follow it.
  std::optional<DirectSelect::Operand> Value() {
    DirectSelect::Operand v;
    const Token& t = Peek();
    if (t.kind == Tok::kParam) {
      if (t.text == "?") {
        v.kind = DirectSelect::Operand::kPositional;
        // Positions count from 0 in the order the '?' marks appear in the text, which is the order
        // Plan fills them in.
        v.position = positional_++;
      } else {
        v.kind = DirectSelect::Operand::kNamed;
        v.name = t.text;
      }
      ++pos_;
      return v;
    }
    const bool negative = Punct("-");
    const Token& n = Peek();
    // Up to 18 digits: always a whole number to SQLite, never a real.
    if (n.kind != Tok::kNumber || n.text.size() > 18) return std::nullopt;
    v.kind = DirectSelect::Operand::kInteger;
    // Eighteen digits stay below 10^18, so neither the sum nor the negation can overflow int64.
    for (char c : n.text) v.integer = v.integer * 10 + (c - '0');
    if (negative) v.integer = -v.integer;
    ++pos_;
    return v;
  }

  std::vector<Token> t_;
  size_t pos_ = 0;
  int positional_ = 0;
};

std::unique_ptr<DirectSelect> DirectSelect::Parse(std::string_view sql) {
  // Only a SELECT is read on (no tokens made of a long INSERT's values).
  size_t start = 0;
  while (start < sql.size() && IsBlank(sql[start])) ++start;
  // A leading comment may hide a SELECT behind it, so such text goes on to the full tokenizer.
  const bool comment = sql.compare(start, 2, "--") == 0 || sql.compare(start, 2, "/*") == 0;
  // The size test also guarantees that the character after the word exists. That character must
  // not continue the word, so "selection" is turned away.
  const bool select = sql.size() - start > 6 && SameName(sql.substr(start, 6), "select") &&
                      !IsWordChar(sql[start + 6]) && sql[start + 6] != '$';
  if (!comment && !select) return nullptr;
  auto tokens = Tokens(sql);
  if (!tokens) return nullptr;
  return DirectParser(std::move(*tokens)).Run();
}

DirectSelect::~DirectSelect() = default;

// --- the plan ----------------------------------------------------------------------

namespace {

// The field a result column of SQLite's declares: the type and size its declared type
// carries (fixed-width types at their fixed size).
FieldDesc ColumnField(const FieldDesc& f) {
  FieldDesc out;
  out.name = f.name;
  out.type = f.type;
  switch (f.type) {
    case FieldType::kAlpha:
    case FieldType::kBytes:
    case FieldType::kBcd:
    case FieldType::kMemo:
    case FieldType::kBinary:
    case FieldType::kFmtMemo:
    case FieldType::kOle:
    case FieldType::kGraphic: out.size = f.size; break;
    default: out.size = format::FixedSize(f.type); break;
  }
  return out;
}

// These types can hold the key range of a WHERE; their values are tested as int32_t in Next.
bool IsWholeNumber(FieldType t) {
  return t == FieldType::kShort || t == FieldType::kLong || t == FieldType::kAutoinc;
}

// A bound as SQLite holds it: NULL, a whole number or a real.
struct Bound {
  enum Kind : uint8_t { kNull, kInteger, kReal } kind = kNull;
  int64_t integer = 0;
  double real = 0;
};

// The whole numbers [lo, hi] a key field keeps under `key op b`, as SQLite compares:
// a number by value, NULL matching nothing.
void Narrow(int64_t& lo, int64_t& hi, DirectSelect::Op op, const Bound& b) {
  using Op = DirectSelect::Op;
  // Sets an empty range. Later conditions can only raise lo and lower hi, or empty it again, so it
  // stays empty.
  auto none = [&] { lo = 1, hi = 0; };
  auto atLeast = [&](int64_t x) { lo = std::max(lo, x); };
  auto atMost = [&](int64_t x) { hi = std::min(hi, x); };
  // Far beyond any field's values, kept clear of int64 limits.
  constexpr double kFar = 1e15;
  if (b.kind == Bound::kNull) return none();
  if (b.kind == Bound::kInteger) {
    // The clamp does not change which keys match, as a field's limits lie far inside it, and it
    // keeps x + 1 and x - 1 from overflowing.
    int64_t x = std::clamp<int64_t>(b.integer, -static_cast<int64_t>(kFar), static_cast<int64_t>(kFar));
    switch (op) {
      case Op::kEq: atLeast(x), atMost(x); break;
      case Op::kGe: atLeast(x); break;
      case Op::kGt: atLeast(x + 1); break;
      case Op::kLe: atMost(x); break;
      case Op::kLt: atMost(x - 1); break;
    }
    return;
  }
  double x = b.real;
  if (std::isnan(x)) return none();
  x = std::clamp(x, -kFar, kFar);
  // A bound with a fraction is rounded to the nearest key that still satisfies it. For 2.5, >= and
  // > both give 3, while <= and < both give 2. For exactly 3, > gives 4 and < gives 2. Equality
  // with a fraction matches nothing.
  switch (op) {
    case Op::kEq:
      if (std::floor(x) != x) return none();
      atLeast(static_cast<int64_t>(x)), atMost(static_cast<int64_t>(x));
      break;
    case Op::kGe: atLeast(static_cast<int64_t>(std::ceil(x))); break;
    case Op::kGt: atLeast(static_cast<int64_t>(std::floor(x)) + 1); break;
    case Op::kLe: atMost(static_cast<int64_t>(std::floor(x))); break;
    case Op::kLt: atMost(static_cast<int64_t>(std::ceil(x)) - 1); break;
  }
}

// A parameter value as a bound; nullopt for a value SQLite would compare as text or
// blob.
std::optional<Bound> BoundOf(const Value& v) {
  Bound b;
  // A blank parameter stays a null bound, and Narrow turns that into an empty range.
  if (v.IsBlank()) return b;
  if (v.Is<int32_t>()) b.kind = Bound::kInteger, b.integer = v.AsInt();
  else if (v.Is<bool>()) b.kind = Bound::kInteger, b.integer = v.AsBool() ? 1 : 0;
  else if (v.Is<double>()) b.kind = Bound::kReal, b.real = v.AsDouble();
  else return std::nullopt;
  return b;
}

// Day numbers of 0001-01-01 and 9999-12-31: the dates whose text reads back as them.
constexpr int32_t kFirstDay = 1, kLastDay = 3'652'059;

// The position of T among the alternatives of a Value.
template <class T, size_t I = 0>
constexpr uint8_t IndexOf() {
  // Recurses at compile time until the types match. A type that is not among the alternatives
  // fails to compile.
  if constexpr (std::is_same_v<std::variant_alternative_t<I, Value::Variant>, T>) return I;
  else return IndexOf<T, I + 1>();
}

// Builds the quick test for one column: which alternative a value must hold, and the limits inside
// which it passes through SQLite unchanged. Unchanged applies it per value, so that ThroughSql is
// needed just for the rest.
DirectSelect::Check CheckOf(ColumnKind kind) {
  using C = DirectSelect::Check;
  using K = ColumnKind;
  switch (kind) {
    case K::kText: return {IndexOf<std::string>(), C::kNone};
    case K::kLogical: return {IndexOf<bool>(), C::kNone};
    // The lowest int32_t value is outside the range, in step with the limits ThroughSql uses.
    case K::kLong: return {IndexOf<int32_t>(), C::kRange, -INT32_MAX, INT32_MAX};
    case K::kShort: return {IndexOf<int32_t>(), C::kRange, -32767, 32767};
    case K::kReal: return {IndexOf<double>(), C::kFinite};
    case K::kDate: return {IndexOf<Date>(), C::kRange, kFirstDay, kLastDay};
    // Milliseconds of one day, 0 to 86,399,999.
    case K::kTime: return {IndexOf<Time>(), C::kRange, 0, 86'400'000 - 1};
    default: return {};
  }
}

}  // namespace

bool DirectSelect::Plan(const TableDesc& desc, const std::vector<Param>& params) {
  desc_ = desc;
  columns_.clear();
  fields_.clear();
  kinds_.clear();
  checks_.clear();
  const auto& f = desc.fields;
  // Names equal without regard to case would be ambiguous (SQLite refuses such tables).
  for (size_t i = 0; i < f.size(); ++i)
    for (size_t j = i + 1; j < f.size(); ++j)
      if (SameName(f[i].name, f[j].name)) return false;
  auto field = [&](const std::string& name) -> int {
    for (size_t i = 0; i < f.size(); ++i)
      if (SameName(f[i].name, name)) return static_cast<int>(i);
    return -1;
  };
  if (star_) {
    for (size_t i = 0; i < f.size(); ++i) fields_.push_back(static_cast<int>(i));
  } else {
    for (const std::string& name : select_) {
      int i = field(name);
      if (i < 0) return false;
      fields_.push_back(i);
    }
  }
  for (int i : fields_) {
    const FieldDesc& fd = f[static_cast<size_t>(i)];
    columns_.push_back(ResultColumn{fd.name, ColumnField(fd), true});
    kinds_.push_back(KindOf(&fd));
    checks_.push_back(CheckOf(kinds_.back()));
  }
  // ORDER BY: the leading key fields in key order, as the scan gives them (only those
  // in an order the engine knows, and that is SQLite's order of their values).
  if (orderBy_.size() > static_cast<size_t>(KeyFieldsInKnownOrder(desc))) return false;
  for (size_t k = 0; k < orderBy_.size(); ++k)
    if (field(orderBy_[k]) != static_cast<int>(k) || !IndexOrderIsSqlites(f[k].type)) return false;

  ranged_ = !where_.empty();
  empty_ = false;
  if (ranged_ && (desc.keyFields < 1 || !IsWholeNumber(f[0].type))) return false;
  // The parameters bound as SQLite binds them: unnamed ones to the '?' in order, named
  // ones to :name, @name or $name; one that binds to nothing is SQLite's error to give.
  int positionals = 0;
  for (const Condition& c : where_)
    if (c.value.kind == Operand::kPositional) positionals = std::max(positionals, c.value.position + 1);
  std::vector<Bound> byPosition(static_cast<size_t>(positionals));
  std::vector<std::pair<std::string, Bound>> byName;
  for (const Condition& c : where_)
    if (c.value.kind == Operand::kNamed &&
        std::none_of(byName.begin(), byName.end(), [&](const auto& n) { return n.first == c.value.name; }))
      byName.push_back({c.value.name, Bound{}});
  int next = 0;
  for (const Param& p : params) {
    Bound* slot = nullptr;
    if (p.name.empty()) {
      if (next < positionals) slot = &byPosition[static_cast<size_t>(next)];
      ++next;
    } else {
      for (const char* prefix : {":", "@", "$"}) {
        for (auto& [name, bound] : byName)
          if (name == prefix + p.name) slot = &bound;
        if (slot) break;
      }
    }
    if (!slot) return false;
    auto b = BoundOf(p.value);
    if (!b) return false;
    *slot = *b;
  }
  if (!ranged_) return true;
  const int64_t limit = f[0].type == FieldType::kShort ? 32767 : 2147483647;
  lo_ = -limit, hi_ = limit;
  for (const Condition& c : where_) {
    if (!SameName(c.column, f[0].name)) return false;
    Bound b;
    switch (c.value.kind) {
      case Operand::kPositional: b = byPosition[static_cast<size_t>(c.value.position)]; break;
      case Operand::kNamed:
        b = std::find_if(byName.begin(), byName.end(), [&](const auto& n) { return n.first == c.value.name; })
                ->second;
        break;
      case Operand::kInteger: b.kind = Bound::kInteger, b.integer = c.value.integer; break;
    }
    Narrow(lo_, hi_, c.op, b);
  }
  empty_ = lo_ > hi_;
  return true;
}

// --- the read ----------------------------------------------------------------------

namespace {

inline bool Unchanged(const DirectSelect::Check& c, const Value& v) {
  using C = DirectSelect::Check;
  const Value::Variant& x = v.variant();
  const size_t index = x.index();
  if (index == 0) return true;  // blank: NULL
  // The index test has to come before the get_if calls below, which would give null for another
  // alternative.
  if (index != c.index || c.test == C::kNever) return false;
  if (c.test == C::kNone) return true;
  if (c.test == C::kFinite) return std::isfinite(*std::get_if<double>(&x));
  // Only whole numbers, dates and times reach this point, as CheckOf gives kRange to no other
  // type.
  const int32_t n = index == IndexOf<int32_t>() ? *std::get_if<int32_t>(&x)
                    : index == IndexOf<Date>()  ? std::get_if<Date>(&x)->day
                                                : std::get_if<Time>(&x)->ms;
  return n >= c.lo && n <= c.hi;
}

// The value SQLite's road gives for v in a column of the field: v as its virtual table
// hands it to SQLite, read back as a result value of the column.
Value ThroughSql(ColumnKind kind, const FieldDesc& field, const Value& v) {
  // The text in sv is a view into v or buf, so it has to be read back before either goes away.
  SqlValue sv;
  char buf[32];
  const Value::Variant& x = v.variant();
  if (const auto* i = std::get_if<int32_t>(&x)) {
    sv.kind = SqlValue::kInteger, sv.integer = *i;
  } else if (const auto* b = std::get_if<bool>(&x)) {
    sv.kind = SqlValue::kInteger, sv.integer = *b ? 1 : 0;
  } else if (const auto* d = std::get_if<double>(&x)) {
    if (std::isnan(*d)) return Value();  // SQLite takes a NaN as NULL
    sv.kind = SqlValue::kReal, sv.real = *d;
  } else if (const auto* s = std::get_if<std::string>(&x)) {
    sv.kind = SqlValue::kText, sv.text = *s;
  } else if (const auto* by = std::get_if<Bytes>(&x)) {
    // No bytes at all (no storage) is NULL to SQLite.
    if (by->data() == nullptr) return Value();
    sv.kind = SqlValue::kBlob, sv.text = std::string_view(reinterpret_cast<const char*>(by->data()), by->size());
  } else if (const auto* day = std::get_if<Date>(&x)) {
    sv.kind = SqlValue::kText, sv.text = std::string_view(buf, DateChars(*day, buf));
  } else if (const auto* t = std::get_if<Time>(&x)) {
    sv.kind = SqlValue::kText, sv.text = std::string_view(buf, TimeChars(*t, buf));
  } else if (const auto* ts = std::get_if<Timestamp>(&x)) {
    sv.kind = SqlValue::kText, sv.text = std::string_view(buf, TimestampChars(*ts, buf));
  } else if (const auto* bcd = std::get_if<Bcd>(&x)) {
    sv.kind = SqlValue::kText, sv.text = bcd->text;
  } else {
    return Value();
  }
  // Read back: the column's own kinds first, then the field's conversion, else the
  // value as it is.
  using K = ColumnKind;
  switch (kind) {
    case K::kShort:
    case K::kLong: {
      // A value outside the limits, such as -32768 in a short column, leaves the switch and gets
      // the general conversion at the end.
      const int64_t limit = kind == K::kShort ? 32767 : 2147483647;
      if (sv.kind == SqlValue::kInteger && sv.integer >= -limit && sv.integer <= limit)
        return Value(static_cast<int32_t>(sv.integer));
      break;
    }
    case K::kLogical:
      if (sv.kind == SqlValue::kInteger && (sv.integer == 0 || sv.integer == 1)) return Value(sv.integer == 1);
      break;
    case K::kReal:
      if (sv.kind == SqlValue::kReal && std::isfinite(sv.real)) return Value(sv.real);
      break;
    case K::kText:
      if (sv.kind == SqlValue::kText) return Value(std::string(sv.text));
      break;
    case K::kDate:
      // Text that does not parse falls through to ResultValue instead of failing; times and
      // timestamps do the same.
      if (sv.kind == SqlValue::kText)
        if (auto d = ParseDate(sv.text)) return Value(*d);
      break;
    case K::kTime:
      if (sv.kind == SqlValue::kText)
        if (auto t = ParseTime(sv.text)) return Value(*t);
      break;
    case K::kTimestamp:
      if (sv.kind == SqlValue::kText)
        if (auto t = ParseTimestamp(sv.text)) return Value(*t);
      break;
    default: break;
  }
  return ResultValue(&field, sv);
}

}  // namespace

// Begins a new scan from the plan. The first record is not read yet, which started_ records for
// Next.
void DirectSelect::Start(Table& t) {
  cursor_ = t.Scan();
  started_ = false;
  // The seek starts past the blank keys, which sort first.
  if (ranged_ && !empty_) cursor_->Seek({Value(static_cast<int32_t>(lo_))});
}

const Record* DirectSelect::Next() {
  if (!cursor_ || (ranged_ && empty_)) return nullptr;
  if (started_) cursor_->Next();
  started_ = true;
  for (; cursor_->Valid(); cursor_->Next()) {
    // A record whose BLOB value cannot be read gives its other columns one by one;
    // SELECT * asks for the whole record, which is the error.
    const Record* whole = star_ || cursor_->Complete() ? &cursor_->Current() : nullptr;
    auto field = [&](size_t i) -> const Value& { return whole ? (*whole)[i] : cursor_->Field(i); };
    if (ranged_) {
      const Value& key = field(0);
      if (!key.Is<int32_t>()) continue;  // a blank key meets no bound
      const int64_t k = key.AsInt();
      if (k > hi_) break;
      if (k < lo_) continue;
    }
    bool same = star_;
    for (size_t i = 0; same && i < fields_.size(); ++i) same = Unchanged(checks_[i], (*whole)[i]);
    if (same) return whole;
    row_.resize(fields_.size());
    for (size_t i = 0; i < fields_.size(); ++i) {
      const Value& v = field(static_cast<size_t>(fields_[i]));
      if (Unchanged(checks_[i], v))
        row_[i] = v;
      else
        row_[i] = ThroughSql(kinds_[i], columns_[i].field, v);
    }
    return &row_;
  }
  cursor_.reset();
  return nullptr;
}

void DirectSelect::Stop() { cursor_.reset(); }

}  // namespace engine::sql
