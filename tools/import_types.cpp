/*
 * Parses a comma-separated list of NAME:TYPE items into a table descriptor, one field per item in
 * the order given. Each item is split at its last colon, stripped of a trailing '*' that marks a
 * key field, matched to a type by its letter, and given a size that is either written, fixed by
 * the type or a default. The first item that breaks a rule throws TypesError, so no partly filled
 * descriptor is returned.
 */
#include "tools/import_types.h"

#include <cctype>

namespace tools {

namespace {

using engine::format::FieldType;

constexpr FieldType kTypes[] = {
    FieldType::kAlpha,   FieldType::kDate,    FieldType::kShort,  FieldType::kLong,      FieldType::kMoney,
    FieldType::kNumber,  FieldType::kLogical, FieldType::kMemo,   FieldType::kBinary,    FieldType::kFmtMemo,
    FieldType::kOle,     FieldType::kGraphic, FieldType::kTime,   FieldType::kTimestamp, FieldType::kAutoinc,
    FieldType::kBcd,     FieldType::kBytes,
};

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

}  // namespace

engine::TableDesc TableFromTypes(const std::string& name, const std::string& types) {
  engine::TableDesc d;
  d.name = name;
  bool keyEnded = false;
  size_t start = 0;
  // The test is <= so that an empty list or a trailing comma still yields one empty item, which is
  // then refused: "A:I," has length 4 and start becomes 4.
  while (start <= types.size()) {
    size_t comma = types.find(',', start);
    if (comma == std::string::npos) comma = types.size();
    const std::string item = Trim(types.substr(start, comma - start));
    start = comma + 1;
    size_t colon = item.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == item.size())
      throw TypesError("\"" + item + "\" is not NAME:TYPE");
    engine::FieldDesc f;
    f.name = Trim(item.substr(0, colon));
    std::string type = Trim(item.substr(colon + 1));
    bool key = !type.empty() && type.back() == '*';
    if (key) type.pop_back();
    const char letter = char(std::toupper(static_cast<unsigned char>(type[0])));
    bool found = false;
    for (FieldType t : kTypes)
      if (engine::format::FieldTypeLetter(t) == letter) f.type = t, found = true;
    if (!found) throw TypesError("\"" + type + "\" of field " + f.name + " is no field type (A20, I, S, N, $, #, D, T, @, L, +, M, F, B, O, G, Y8)");
    const std::string size = type.substr(1);
    for (char c : size)
      if (!std::isdigit(static_cast<unsigned char>(c))) throw TypesError("\"" + type + "\" of field " + f.name + ": the size must be a number");
    const int fixed = engine::format::FixedSize(f.type);
    if (size.empty()) {
      if (f.type == FieldType::kAlpha || f.type == FieldType::kBytes)
        throw TypesError("field " + f.name + ": type " + std::string(1, letter) + " needs a size, as in " + letter + "20");
      // A type with a fixed size takes that; otherwise BCD gets 2, both memo types 11 and the
      // remaining BLOB types 10.
      f.size = fixed ? fixed : f.type == FieldType::kBcd ? 2 : f.type == FieldType::kMemo || f.type == FieldType::kFmtMemo ? 11 : 10;
    } else {
      if (fixed) throw TypesError("field " + f.name + ": type " + std::string(1, letter) + " takes no size");
      // More than three digits become 1000 without calling stoi, which would throw its own
      // exception on a huge number.
      f.size = size.size() > 3 ? 1000 : std::stoi(size);
      if (!engine::format::IsValidSize(f.type, f.size))
        throw TypesError("field " + f.name + ": " + size + " is no size of type " + std::string(1, letter));
    }
    if (key) {
      if (keyEnded) throw TypesError("field " + f.name + ": the key fields ('*') must be the leading fields");
      ++d.keyFields;
    } else {
      keyEnded = true;
    }
    for (const engine::FieldDesc& other : d.fields)
      if (engine::SameName(other.name, f.name)) throw TypesError("field " + f.name + " is named twice");
    d.fields.push_back(f);
  }
  return d;
}

}  // namespace tools
