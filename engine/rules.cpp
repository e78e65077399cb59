/*
 * Applies a table's field rules to a record in memory: empty values become blank, blanks take
 * defaults, and the result is checked against required flags, bounds and pictures. The functions
 * edit the record in place and share only the descriptor, whose field numbers start at 1. Order
 * matters: BlankEmptyValues has to precede ApplyDefaults for an empty text to get its default, and
 * ApplyDefaults has to precede CheckRecord for a default to satisfy a required field. CheckRecord
 * uses CompareValues for bounds and MatchPicture, a backtracking matcher, for pictures.
 */
#include "engine/rules.h"

#include <cctype>
#include <cstdlib>
#include <functional>
#include <vector>

#include "engine/errors.h"
#include "engine/rules_messages.h"
#include "engine/value_text.h"

namespace engine {

namespace {

bool IsNumber(const Value& v) { return v.Is<int32_t>() || v.Is<double>(); }
// Call only after IsNumber; an int32 converts to double exactly.
double AsNumber(const Value& v) { return v.Is<int32_t>() ? double(v.AsInt()) : v.AsDouble(); }

// Compares two decimal texts ("-12.50", "3") by value.
int CompareDecimal(std::string_view a, std::string_view b) {
  // Reduces a text to a sign and digits without padding zeros, so equal values get equal parts:
  // "-012.50" gives negative, "12" and "5".
  auto split = [](std::string_view s, bool* neg, std::string* whole, std::string* frac) {
    *neg = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
    size_t dot = s.find('.');
    *whole = std::string(s.substr(0, dot));
    *frac = dot == std::string_view::npos ? "" : std::string(s.substr(dot + 1));
    while (!whole->empty() && (*whole)[0] == '0') whole->erase(0, 1);
    while (!frac->empty() && frac->back() == '0') frac->pop_back();
    if (whole->empty() && frac->empty()) *neg = false;  // -0 = 0
  };
  bool na, nb;
  std::string wa, fa, wb, fb;
  split(a, &na, &wa, &fa);
  split(b, &nb, &wb, &fb);
  if (na != nb) return na ? -1 : 1;
  int mag;
  // With leading zeros gone, more whole digits means a larger magnitude: "100" beats "99", which
  // plain text order would reverse.
  if (wa.size() != wb.size()) {
    mag = wa.size() < wb.size() ? -1 : 1;
  } else if (int c = wa.compare(wb); c != 0) {
    mag = c < 0 ? -1 : 1;
  } else {
    // Fractions are padded to one length before the text comparison: .5 against .45 becomes "50"
    // against "45".
    size_t n = std::max(fa.size(), fb.size());
    fa.resize(n, '0');
    fb.resize(n, '0');
    int d = fa.compare(fb);
    mag = d < 0 ? -1 : d > 0 ? 1 : 0;
  }
  // Between two negatives the larger magnitude is the smaller value: -3 against -2 has mag 1 and
  // returns -1.
  return na ? -mag : mag;
}

template <typename T>
int Cmp(const T& a, const T& b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

// The picture matcher: a recursive descent over the picture with backtracking over
// the value. Each element is tried with a continuation that matches the rest.
class Picture {
 public:
  // Both texts are held as views, so they must outlive the Picture.
  Picture(std::string_view pic, std::string_view value) : p_(pic), v_(value) {}

  bool Match(std::string* out) {
    bool ok = false;
    std::string acc;
    malformed_ = !WellFormed();
    if (malformed_) return true;
    Seq(0, p_.size(), 0, acc, [&](size_t vi, std::string& got) {
      // The picture is used up here. If part of the value is left, false sends the matcher back to
      // its last choice to try another split.
      if (vi != v_.size()) return false;
      if (out) *out = got;
      ok = true;
      return true;
    });
    return ok;
  }

 private:
  using Cont = std::function<bool(size_t, std::string&)>;

  // Balanced brackets and a complete escape, else the picture is not ours to judge.
  bool WellFormed() const {
    // Holds the closers still expected, innermost last, so "[{]}" fails although its counts
    // balance. Match runs the matcher only when this passes, which lets the code below read the
    // character after ';' and find a partner for every opening bracket.
    std::vector<char> stack;
    for (size_t i = 0; i < p_.size(); ++i) {
      char c = p_[i];
      if (c == ';') {
        if (++i >= p_.size()) return false;
      } else if (c == '[' || c == '{') {
        stack.push_back(c == '[' ? ']' : '}');
      } else if (c == ']' || c == '}') {
        if (stack.empty() || stack.back() != c) return false;
        stack.pop_back();
      }
    }
    return stack.empty();
  }

  // End of the element starting at i (exclusive), within [i, end).
  size_t ElementEnd(size_t i) const {
    char c = p_[i];
    if (c == ';') return i + 2;
    if (c == '[' || c == '{') return Closing(i) + 1;
    // A repeat includes its count and the element it repeats: "*3{a,b}" starting at 0 ends at 7.
    if (c == '*') {
      size_t j = i + 1;
      while (j < p_.size() && std::isdigit(uint8_t(p_[j]))) ++j;
      return j < p_.size() ? ElementEnd(j) : j;
    }
    return i + 1;
  }
  // `i` must be at an opening bracket. One depth serves both kinds because WellFormed has already
  // checked that they nest properly; escaped brackets are skipped.
  size_t Closing(size_t i) const {
    int depth = 0;
    for (size_t j = i; j < p_.size(); ++j) {
      if (p_[j] == ';') {
        ++j;
        continue;
      }
      if (p_[j] == '[' || p_[j] == '{') ++depth;
      if (p_[j] == ']' || p_[j] == '}') {
        if (--depth == 0) return j;
      }
    }
    return p_.size() - 1;
  }

  // Splits [b, e) at top-level commas.
  std::vector<std::pair<size_t, size_t>> Alternatives(size_t b, size_t e) const {
    // Moves by whole elements, so commas inside a group or after ';' do not split: "a,{b,c}" gives
    // the ranges [0, 1) and [2, 7).
    std::vector<std::pair<size_t, size_t>> alts;
    size_t start = b;
    for (size_t i = b; i < e;) {
      if (p_[i] == ',') {
        alts.push_back({start, i});
        start = ++i;
        continue;
      }
      i = ElementEnd(i);
    }
    alts.push_back({start, e});
    return alts;
  }

  // Matches the picture range [b, e) (with alternatives) at value position vi.
  bool Seq(size_t b, size_t e, size_t vi, std::string& acc, const Cont& k) {
    auto alts = Alternatives(b, e);
    for (auto [ab, ae] : alts) {
      // A failed alternative may leave characters in `acc`, so it is cut back before the next. An
      // alternative counts only if the rest matches too: "{a,ab}c" on "abc" tries a, fails at c,
      // then succeeds with ab.
      size_t mark = acc.size();
      if (Elements(ab, ae, vi, acc, k)) return true;
      acc.resize(mark);
    }
    return false;
  }

  bool Elements(size_t i, size_t e, size_t vi, std::string& acc, const Cont& k) {
    if (i >= e) return k(vi, acc);
    size_t next = ElementEnd(i);
    // The lambda's references to this frame hold because the rest of the match runs inside this
    // call, before it returns.
    return One(i, vi, acc, [&](size_t v2, std::string& a2) { return Elements(next, e, v2, a2, k); });
  }

  // One element at picture position i.
  bool One(size_t i, size_t vi, std::string& acc, const Cont& k) {
    char c = p_[i];
    if (c == '[') {
      size_t close = Closing(i);
      size_t mark = acc.size();
      // An optional group is tried first and skipped only if that fails: for "[#]#" on "7" the
      // group takes the 7, the last # finds nothing, and the group is then skipped.
      if (Seq(i + 1, close, vi, acc, k)) return true;
      acc.resize(mark);
      return k(vi, acc);
    }
    if (c == '{') return Seq(i + 1, Closing(i), vi, acc, k);
    if (c == '*') {
      size_t j = i + 1;
      // -1 marks a repeat without a number. A written 0 is different: it matches nothing and goes
      // on.
      int count = -1;
      if (j < p_.size() && std::isdigit(uint8_t(p_[j]))) {
        count = 0;
        while (j < p_.size() && std::isdigit(uint8_t(p_[j]))) count = count * 10 + (p_[j++] - '0');
      }
      if (j >= p_.size()) return k(vi, acc);
      return Repeat(j, count, vi, acc, k);
    }
    // From here on each element consumes one character. Groups and repeats are handled above
    // because they can match at the end of the value.
    if (vi >= v_.size()) return false;
    char v = v_[vi];
    // Adds the output character, then matches the rest; if that fails the character is removed, so
    // `acc` is as it was for the next attempt.
    auto take = [&](char out) {
      acc.push_back(out);
      if (k(vi + 1, acc)) return true;
      acc.pop_back();
      return false;
    };
    // The casts to uint8_t are needed because the ctype functions are undefined for negative char
    // values.
    switch (c) {
      case '#': return std::isdigit(uint8_t(v)) && take(v);
      case '?': return std::isalpha(uint8_t(v)) && take(v);
      case '&': return std::isalpha(uint8_t(v)) && take(char(std::toupper(uint8_t(v))));
      case '@': return take(v);
      case '!': return take(char(std::toupper(uint8_t(v))));
      // An escaped character must match exactly, while a plain literal below ignores case and puts
      // out the picture's own form: picture "AB" turns "ab" into "AB".
      case ';': return v == p_[i + 1] && take(v);
      default:
        return std::toupper(uint8_t(v)) == std::toupper(uint8_t(c)) && take(c);
    }
  }

  // `count` repetitions (-1: any number, as many as fit) of the element at j.
  bool Repeat(size_t j, int count, size_t vi, std::string& acc, const Cont& k) {
    if (count == 0) return k(vi, acc);
    if (count < 0) {
      // Greedy, backing off; a repetition must consume something to go on.
      size_t mark = acc.size();
      // For "*##" on "123" the repeat first takes all three digits, the last # fails, and backing
      // off to two lets it match. Without v2 > vi, an element that can match nothing, such as an
      // optional group, would recurse without end.
      if (One(j, vi, acc, [&](size_t v2, std::string& a2) {
            return v2 > vi && Repeat(j, -1, v2, a2, k);
          }))
        return true;
      acc.resize(mark);
      return k(vi, acc);
    }
    // No progress test is needed here, since the falling count ends the recursion.
    return One(j, vi, acc, [&](size_t v2, std::string& a2) { return Repeat(j, count - 1, v2, a2, k); });
  }

  std::string_view p_, v_;
  bool malformed_ = false;
};

}  // namespace

int CompareValues(const Value& a, const Value& b) {
  if (IsNumber(a) && IsNumber(b)) {
    if (a.Is<int32_t>() && b.Is<int32_t>()) return Cmp(a.AsInt(), b.AsInt());
    return Cmp(AsNumber(a), AsNumber(b));
  }
  // Two BCD values are compared digit by digit, so digits beyond a double's precision still count;
  // a BCD against a number goes through double.
  if (a.Is<Bcd>() && b.Is<Bcd>()) return CompareDecimal(a.AsBcd().text, b.AsBcd().text);
  if (a.Is<Bcd>() && IsNumber(b)) return Cmp(std::strtod(a.AsBcd().text.c_str(), nullptr), AsNumber(b));
  if (IsNumber(a) && b.Is<Bcd>()) return Cmp(AsNumber(a), std::strtod(b.AsBcd().text.c_str(), nullptr));
  if (a.Is<Date>() && b.Is<Date>()) return Cmp(a.AsDate().day, b.AsDate().day);
  if (a.Is<Time>() && b.Is<Time>()) return Cmp(a.AsTime().ms, b.AsTime().ms);
  if (a.Is<Timestamp>() && b.Is<Timestamp>()) return Cmp(a.AsTimestamp().ms, b.AsTimestamp().ms);
  // Strings are ordered by their bytes, not by a table's sort order.
  if (a.Is<std::string>() && b.Is<std::string>()) return Cmp(a.AsString(), b.AsString());
  if (a.Is<bool>() && b.Is<bool>()) return Cmp(a.AsBool(), b.AsBool());
  if (a.Is<Bytes>() && b.Is<Bytes>()) return Cmp(a.AsBytes(), b.AsBytes());
  // Values of different kinds have no order; they never fail a bound.
  return 0;
}

bool MatchPicture(std::string_view picture, std::string_view value, std::string* converted) {
  Picture p(picture, value);
  return p.Match(converted);
}

void BlankEmptyValues(const TableDesc& desc, Record& record) {
  for (size_t i = 0; i < record.size() && i < desc.fields.size(); ++i) {
    FieldType type = desc.fields[i].type;
    Value& v = record[i];
    // EncodeValue stores an empty text, byte or BLOB value as zeros, which read back as blank;
    // doing it here lets the rules see the value as it will be read.
    bool text = type == FieldType::kAlpha || type == FieldType::kBytes || format::IsBlob(type);
    if (!text) continue;
    if ((v.Is<std::string>() && v.AsString().empty()) || (v.Is<Bytes>() && v.AsBytes().empty())) v = Value();
  }
}

void ApplyDefaults(const TableDesc& desc, Record& record) {
  for (const ValidityCheck& c : desc.checks) {
    if (c.field < 1 || size_t(c.field) > record.size() || c.defaultValue.IsBlank()) continue;
    Value& v = record[size_t(c.field) - 1];
    // A value already given is kept. If several checks name one field, the first default fills it
    // and later ones find it no longer blank.
    if (v.IsBlank()) v = c.defaultValue;
  }
}

void CheckRecord(const TableDesc& desc, Record& record, const std::string& table, const Record* before) {
  // Checks in field order, whatever order the descriptor lists them in.
  std::vector<const ValidityCheck*> checks;
  for (const ValidityCheck& c : desc.checks) {
    // Checks for fields outside the record or the descriptor are dropped here, so the indexing
    // below stays in range.
    if (c.field >= 1 && size_t(c.field) <= record.size() && size_t(c.field) <= desc.fields.size())
      checks.push_back(&c);
  }
  std::sort(checks.begin(), checks.end(),
            [](const ValidityCheck* a, const ValidityCheck* b) { return a->field < b->field; });
  // The first failure throws, so the lowest-numbered failing field is reported. Picture
  // conversions already made to earlier fields stay in the record then.
  for (const ValidityCheck* c : checks) {
    Value& v = record[size_t(c->field) - 1];
    const std::string& name = desc.fields[size_t(c->field) - 1].name;
    if (v.IsBlank()) {
      // A blank can fail only this rule; bounds and pictures are not applied to it.
      if (c->required) throw EngineError(ErrorCode::kReqdErr, table, name);
      continue;
    }
    // A value equal to the one in `before` is not checked again, so an old value outside its
    // bounds does not block a change to another field. The required test comes earlier and still
    // applies to unchanged blanks.
    if (before && before->size() == record.size() && (*before)[size_t(c->field) - 1] == v) continue;
    const FieldType type = desc.fields[size_t(c->field) - 1].type;
    // Bounds are inclusive: with a minimum of 10, 10 passes and 9 throws. They are tested before
    // the picture, so they see the text as it was entered.
    if (!c->min.IsBlank() && CompareValues(v, c->min) < 0)
      throw EngineError(ErrorCode::kMinValErr, table, name)
          .WithDetail(messages::BoundDetail(ValueToText(v, type), "minimum", ValueToText(c->min, type)));
    if (!c->max.IsBlank() && CompareValues(v, c->max) > 0)
      throw EngineError(ErrorCode::kMaxValErr, table, name)
          .WithDetail(messages::BoundDetail(ValueToText(v, type), "maximum", ValueToText(c->max, type)));
    if (!c->picture.empty() && v.Is<std::string>()) {
      std::string converted;
      if (!MatchPicture(c->picture, v.AsString(), &converted)) {
        throw EngineError(ErrorCode::kInvalidParam, table, name)
            .WithDetail(messages::PictureDetail(c->picture));
      }
      v = Value(std::move(converted));
    }
  }
}

}  // namespace engine
