/*
 * Converts a table's validity checks and links between the file form, ValFile, and the typed form
 * in TableDesc, one function for each direction. Both build a TextCodec for the names and pictures
 * and a RecordLayout over the descriptor's fields, so a limit or default is a typed Value on one
 * side and a run of bytes as wide as its field on the other. Reading appends to a descriptor whose
 * fields must already be filled in; writing builds a new ValFile and leaves the descriptor alone.
 * A check's field counts from 0 in the file and from 1 in the descriptor.
 */
#include "engine/val_desc.h"

#include <algorithm>

#include "engine/errors.h"
#include "engine/format/val_messages.h"
#include "engine/record_internal.h"

namespace engine {

using format::ValCheckEntry;
using format::ValDependent;
using format::ValDetailLink;
using format::ValFile;

namespace {

std::vector<int> Ints(const std::vector<uint16_t>& v) { return std::vector<int>(v.begin(), v.end()); }
// The cast keeps the low 16 bits, so the numbers passed in must lie in 0 to 65535.
std::vector<uint16_t> U16s(const std::vector<int>& v) {
  std::vector<uint16_t> out;
  for (int i : v) out.push_back(uint16_t(i));
  return out;
}
// Any stored number other than the one for cascade reads as restrict; an unknown rule is not
// reported as corruption.
RiRule Rule(uint16_t r) { return r == uint16_t(RiRule::kCascade) ? RiRule::kCascade : RiRule::kRestrict; }

}  // namespace

void ReadValInto(const ValFile& val, TableDesc& desc, const std::string& file, int codePage) {
  // Declared before the layout, which is given its address, so it is destroyed after it. A nonzero
  // codePage wins over the descriptor's own; if both are 0, the sort order decides.
  const TextCodec text(CharsetFor(codePage ? codePage : desc.codePage, desc.sortOrder));
  const RecordLayout layout(desc.fields, &text);
  // Throws and so does not return: code after a call may rely on the tested condition, such as the
  // index into layout.fields being in range.
  auto corrupt = [&](const std::string& detail) {
    throw EngineError(ErrorCode::kFileCorrupt, desc.name, {}, file).WithDetail(detail);
  };
  for (const ValCheckEntry& e : val.checks) {
    if (e.Empty()) continue;
    if (e.fieldIndex >= desc.fields.size())
      corrupt(format::val_messages::BadFieldIndex(e.fieldIndex, desc.fields.size()));
    const FieldLayout& f = layout.fields[e.fieldIndex];
    auto value = [&](const std::optional<std::vector<uint8_t>>& bytes) -> Value {
      if (!bytes) return Value();
      // Tested before decoding because DecodeValue gets a bare pointer and no size.
      if (bytes->size() != size_t(f.bytes)) corrupt(format::val_messages::ValueWrongSize());
      return DecodeValue(f, bytes->data(), nullptr);
    };
    ValidityCheck c;
    // Entry 0 in the file is field 1 here; MakeVal subtracts the 1 again.
    c.field = e.fieldIndex + 1;
    c.required = e.required;
    c.min = value(e.minimum);
    c.max = value(e.maximum);
    c.defaultValue = value(e.defaultValue);
    c.picture = text.Decode(e.picture.value_or(""));
    c.lookupTable = text.Decode(e.LookupTable());
    c.lookupOptions = e.lookup ? e.lookupOptions : 0;
    // Appended one by one, so a corrupt later entry leaves the earlier checks in desc.checks when
    // the error is thrown.
    desc.checks.push_back(std::move(c));
  }
  // Field numbers of links are passed on without the shift that checks need.
  for (const ValDetailLink& d : val.detailLinks)
    desc.links.push_back({text.Decode(d.name), LinkRole::kDetail, text.Decode(d.masterTable), Ints(d.fields),
                          Ints(d.masterFields), Rule(d.updateRule), Rule(d.deleteRule), text.Decode(d.indexName)});
  // The file holds the master key once for all dependents; each link gets its own copy.
  if (val.master)
    for (const ValDependent& d : val.master->dependents)
      desc.links.push_back({text.Decode(d.name), LinkRole::kMaster, text.Decode(d.detailTable),
                            Ints(val.master->keyFields), Ints(d.detailFields), Rule(d.updateRule),
                            Rule(d.deleteRule), text.Decode(d.indexName)});
}

ValFile MakeVal(const format::FileHeader& db, const TableDesc& desc) {
  ValFile v = ValFile::ForDb(db);
  const TextCodec text(CharsetFor(desc.codePage, desc.sortOrder));
  const RecordLayout layout(desc.fields, &text);
  for (const ValidityCheck& c : desc.checks) {
    // Must come before the number is used as an index, since 0 or a number past the last field
    // would read outside both arrays.
    if (c.field < 1 || size_t(c.field) > desc.fields.size())
      throw EngineError(ErrorCode::kInvalidParam, desc.name);
    const FieldLayout& f = layout.fields[size_t(c.field - 1)];
    const std::string& fieldName = desc.fields[size_t(c.field - 1)].name;
    // A blank Value becomes no bytes at all, so a missing limit stays missing. Otherwise the
    // buffer starts zeroed and has exactly the field's width, the size ReadValInto insists on.
    auto bytes = [&](const Value& value) -> std::optional<std::vector<uint8_t>> {
      if (value.IsBlank()) return std::nullopt;
      std::vector<uint8_t> out(size_t(f.bytes), 0);
      EncodeValue(f, value, out.data(), desc.name, fieldName, nullptr);
      return out;
    };
    ValCheckEntry e;
    e.fieldIndex = uint8_t(c.field - 1);
    e.required = c.required;
    e.minimum = bytes(c.min);
    e.maximum = bytes(c.max);
    e.defaultValue = bytes(c.defaultValue);
    // An empty picture leaves the optional unset; ReadValInto turns that back into an empty
    // string.
    if (!c.picture.empty()) e.picture = ToCodePage(text, c.picture, desc.name, fieldName);
    if (!c.lookupTable.empty()) {
      e.lookup = ValCheckEntry::MakeLookup(ToCodePage(text, c.lookupTable, desc.name, fieldName));
      e.lookupOptions = c.lookupOptions;
    }
    v.SetCheck(std::move(e));
  }
  // Names in the file are in the code page too: the supporting index is named after
  // the link's field (or the link), so the field names are converted with the rest.
  std::vector<std::string> names;
  for (const FieldDesc& f : desc.fields) names.push_back(ToCodePage(text, f.name, desc.name, f.name));
  for (const Link& l : desc.links) {
    // A refused name names the link's first field on this table.
    const std::string& on = !l.fields.empty() && l.fields[0] >= 1 && size_t(l.fields[0]) <= desc.fields.size()
                                ? desc.fields[size_t(l.fields[0] - 1)].name
                                : std::string();
    const std::string name = ToCodePage(text, l.name, desc.name, on);
    const std::string other = ToCodePage(text, l.otherTable, desc.name, on);
    const std::string index = ToCodePage(text, l.indexName, desc.name, on);
    if (l.role == LinkRole::kDetail) {
      ValDetailLink d = ValDetailLink::ForFields(name, other, U16s(l.fields), U16s(l.otherFields),
                                                 uint16_t(l.update), uint16_t(l.del),
                                                 size_t(desc.keyFields), names);
      // An index name given by the link replaces the one ForFields set up.
      if (!index.empty()) d.indexName = index;
      v.detailLinks.push_back(std::move(d));
      continue;
    }
    // The first master link supplies the key for the whole block, and later ones add only a
    // dependent. That suits links from ReadValInto, which all carry the same key.
    if (!v.master) v.master = format::ValMaster{U16s(l.fields), {}};
    // The detail's supporting index (paradox-val.md 6.5): none for its key, the
    // field's own index for one field, a composite index for several.
    const bool single = l.otherFields.size() == 1 && !l.indexName.empty();
    const bool composite = l.otherFields.size() > 1 && !l.indexName.empty();
    // With an index name, detail fields {3} store 3 and 0, and {1, 2} store 0 and 1; without a
    // name both numbers are 0.
    v.master->dependents.push_back({name, other, index,
                                    uint8_t(single ? l.otherFields[0] : 0), uint8_t(composite ? 1 : 0),
                                    uint16_t(l.update), uint16_t(l.del), U16s(l.otherFields)});
  }
  return v;
}

}  // namespace engine
