/*
 * Converts .VAL files between raw bytes and ValFile, and keeps a ValFile in step with its .DB
 * header. Decoding a current-layout file reads the footer first, because the field list there
 * gives the size of each minimum, maximum and default; it then walks entries and links front to
 * back and requires each section to end exactly where the next begins. Encoding appends the
 * sections in file order to one zero-filled buffer and writes the header last, once the offsets
 * are known. The footer must therefore hold the table's fields, from Decode, ForDb or Restamp,
 * before check values can be encoded.
 */
#include "engine/format/val.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/format/coding.h"
#include "engine/format/field_type.h"
#include "engine/format/val_messages.h"

namespace engine::format {
namespace {

namespace msg = val_messages;
constexpr const char* kKind = "VAL";

constexpr size_t kLinkNameSlot = 0x40;
constexpr size_t kIndexNameSlot = 0x72;
constexpr size_t kMasterNameSlot = 0xC6;
constexpr size_t kDetailNameSlot = 0x52;
constexpr uint32_t kFooterFixed = 6;

[[noreturn]] void Fail(uint64_t offset, const std::string& what) {
  throw FormatError(kKind, offset, what);
}

// Reads the file front to back; every read checks that the bytes are there.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> in) : in_(in) {}
  size_t pos() const { return pos_; }
  void Seek(size_t pos) { pos_ = pos; }
  // Seek accepts any position, so pos_ is compared with the size first; otherwise the unsigned
  // subtraction could wrap. With 10 bytes of input and pos_ at 8, Take(4) fails and reports 2
  // bytes left. The returned pointer refers to the input itself and lives as long as that buffer.
  const uint8_t* Take(size_t n) {
    if (pos_ > in_.size() || in_.size() - pos_ < n)
      Fail(pos_, msg::Truncated(n, pos_ > in_.size() ? 0 : in_.size() - pos_));
    const uint8_t* p = in_.data() + pos_;
    pos_ += n;
    return p;
  }
  uint8_t U8() { return *Take(1); }
  uint16_t U16() { return GetU16(Take(2)); }
  uint32_t U32() { return GetU32(Take(4)); }

 private:
  std::span<const uint8_t> in_;
  size_t pos_ = 0;
};

// Text of a NUL-terminated slot; the bytes after the NUL are leftovers.
std::string SlotText(const uint8_t* p, size_t slot) {
  const auto* end = static_cast<const uint8_t*>(std::memchr(p, 0, slot));
  return std::string(reinterpret_cast<const char*>(p), end ? size_t(end - p) : slot);
}

// The text must be shorter than the slot so that a NUL remains: a 0x40 slot takes at most 63
// bytes. The bytes after the text are not touched, so the caller has to pass a zeroed slot.
void PutSlot(uint8_t* p, size_t slot, const std::string& text, const char* what) {
  if (text.size() >= slot) throw std::length_error(msg::SlotTooLong(what));
  std::memcpy(p, text.data(), text.size());
}

// Does not check n itself: callers have either limited it to kValMaxLinkFields inside a fixed
// record or taken 2 * n bytes beforehand.
std::vector<uint16_t> FieldList(const uint8_t* p, size_t n) {
  std::vector<uint16_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = GetU16(p + 2 * i);
  return v;
}

// The limit keeps a list inside its 32 bytes. In a detail record the list at 0x1A0 ends at 0x1C0,
// where the master's list starts, so a 17th number would overwrite it.
void PutFieldList(uint8_t* p, const std::vector<uint16_t>& v) {
  if (v.size() > kValMaxLinkFields) throw std::length_error(msg::TooManyLinkFields());
  for (size_t i = 0; i < v.size(); ++i) PutU16(p + 2 * i, v[i]);
}

// Serves both directions, so a field index or size that does not fit the footer gives a
// FormatError from Encode as well; at is the entry's file offset in both cases.
size_t ValueSizeOf(const std::vector<FieldInfo>& fields, uint8_t index, size_t at) {
  if (index >= fields.size()) Fail(at, msg::BadFieldIndex(index, fields.size()));
  const size_t vs = ValValueSize(fields[index]);
  if (vs == 0) Fail(at, msg::BadFieldSize(fields[index].type, fields[index].size));
  return vs;
}

ValCheckEntry DecodeEntry(Reader& r, const std::vector<FieldInfo>& fields, bool haveFields) {
  const size_t at = r.pos();
  const uint8_t* f = r.Take(kValEntryFixedSize);
  ValCheckEntry e;
  e.fieldIndex = f[0];
  const uint8_t pictureLength = f[1];
  e.required = f[2] != 0;
  e.lookupOptions = f[3];
  e.unknown08 = GetU32(f + 0x08);
  // The markers hold stale values in files, so they are tested for non-zero and not followed; the
  // parts are found by reading on in payload order.
  const bool hasLookup = GetU32(f + 0x04) != 0;
  const bool hasMin = GetU32(f + 0x0C) != 0, hasMax = GetU32(f + 0x10) != 0,
             hasDefault = GetU32(f + 0x14) != 0;
  // An entry without values is checked too when the fields are known. Without a field list, which
  // happens for the old layout, such an entry still decodes and just a value part is refused.
  if (haveFields && e.fieldIndex >= fields.size())
    Fail(at, msg::BadFieldIndex(e.fieldIndex, fields.size()));
  if (hasLookup) {
    e.lookup.emplace();
    std::memcpy(e.lookup->data(), r.Take(kValLookupSize), kValLookupSize);
  }
  if (hasMin || hasMax || hasDefault) {
    if (!haveFields) Fail(at, msg::NoFieldList());
    // One size serves all three values, and absent ones leave no gap: with 4-byte values and no
    // maximum, the default starts 4 bytes after the minimum. The three reads below must keep this
    // order.
    const size_t vs = ValueSizeOf(fields, e.fieldIndex, at);
    auto value = [&](std::optional<std::vector<uint8_t>>& out) {
      const uint8_t* p = r.Take(vs);
      out.emplace(p, p + vs);
    };
    if (hasMin) value(e.minimum);
    if (hasMax) value(e.maximum);
    if (hasDefault) value(e.defaultValue);
  }
  // The length byte decides whether a picture is present; the marker at 0x18 is not consulted. It
  // counts the NUL, so 5 gives four characters and 1 gives a picture that is present but empty.
  if (pictureLength != 0) {
    const uint8_t* p = r.Take(pictureLength);
    e.picture.emplace(reinterpret_cast<const char*>(p), pictureLength - 1u);
  }
  return e;
}

ValDetailLink DecodeDetail(Reader& r) {
  const size_t at = r.pos();
  const uint8_t* p = r.Take(ValDetailLink::kSize);
  ValDetailLink d;
  d.name = SlotText(p, kLinkNameSlot);
  d.indexName = SlotText(p + 0x40, kIndexNameSlot);
  d.indexNumber = p[0xB2];
  d.composite = p[0xB3];
  d.masterTable = SlotText(p + 0xD4, kMasterNameSlot);
  d.updateRule = GetU16(p + 0x19A);
  d.deleteRule = GetU16(p + 0x19C);
  const uint16_t n = GetU16(p + 0x19E);
  // Must come before the lists are read: 16 numbers from 0x1C0 end exactly at the record size
  // 0x1E0, so a larger n would read past the bytes taken.
  if (n > kValMaxLinkFields) Fail(at + 0x19E, msg::BadCount("link field", n));
  d.fields = FieldList(p + 0x1A0, n);
  d.masterFields = FieldList(p + 0x1C0, n);
  return d;
}

// The entry stores no field count of its own. keyCount comes from the master block, which DecodeRi
// has already limited to 16, just what fits between 0x10A and the end of the entry.
ValDependent DecodeDependent(Reader& r, size_t keyCount) {
  const uint8_t* p = r.Take(ValDependent::kSize);
  ValDependent d;
  d.name = SlotText(p, kLinkNameSlot);
  d.detailTable = SlotText(p + 0x40, kDetailNameSlot);
  d.indexName = SlotText(p + 0x92, kIndexNameSlot);
  d.indexNumber = p[0x104];
  d.composite = p[0x105];
  d.updateRule = GetU16(p + 0x106);
  d.deleteRule = GetU16(p + 0x108);
  d.detailFields = FieldList(p + 0x10A, keyCount);
  return d;
}

void DecodeRi(Reader& r, ValFile& v) {
  const uint16_t nd = r.U16();
  // A hostile count runs into the end of the file, so reserve only a little.
  v.detailLinks.reserve(std::min<size_t>(nd, 64));
  for (uint16_t i = 0; i < nd; ++i) v.detailLinks.push_back(DecodeDetail(r));
  const size_t flagAt = r.pos();
  const uint16_t flag = r.U16();
  if (flag > 1) Fail(flagAt, msg::BadMasterFlag(flag));
  if (flag == 0) return;
  // b begins two bytes into the block, so offsets from it are 2 lower than in the layout table:
  // the key count at 0x96 is read at b + 0x94. The error offset counts from the flag and keeps the
  // table's value.
  const uint8_t* b = r.Take(ValMaster::kBlockSize - 2);  // after the flag
  ValMaster m;
  const uint16_t k = GetU16(b + 0x94);
  if (k == 0 || k > kValMaxLinkFields) Fail(flagAt + 0x96, msg::BadCount("master key field", k));
  m.keyFields = FieldList(b + 0x96, k);
  const uint16_t ndep = r.U16();
  m.dependents.reserve(std::min<size_t>(ndep, 64));
  for (uint16_t i = 0; i < ndep; ++i) m.dependents.push_back(DecodeDependent(r, k));
  v.master = std::move(m);
}

ValFooter DecodeFooter(Reader& r, size_t fileSize, size_t slot) {
  const size_t at = r.pos();
  ValFooter f;
  const uint16_t nf = r.U16();
  f.keyFields = r.U16();
  const uint16_t nameArea = r.U16();
  if (nf > 255) Fail(at, msg::BadCount("field", nf));
  if (f.keyFields > nf) Fail(at + 2, msg::BadCount("key field", f.keyFields));
  // Here the reader stands just behind the three counts, and each field takes 4 bytes for its id
  // and its type and size. With a footer at 1000, 3 fields and a name area of 100, the file must
  // end at 1006 + 12 + 100 = 1118.
  const size_t expectedEnd = r.pos() + 4u * nf + nameArea;
  // Each name needs at least its NUL, hence slot + nf as the minimum. This also keeps nameArea -
  // slot below from wrapping.
  if (nameArea < slot + nf || expectedEnd != fileSize) Fail(at + 4, msg::BadNameArea(nameArea));
  const uint8_t* ids = r.Take(2u * nf);
  f.fieldIds = FieldList(ids, nf);
  const uint8_t* types = r.Take(2u * nf);
  for (size_t i = 0; i < nf; ++i) f.fields.push_back({types[2 * i], types[2 * i + 1]});
  f.tableName = SlotText(r.Take(slot), slot);
  const size_t namesAt = r.pos();
  const uint8_t* names = r.Take(nameArea - slot);
  size_t pos = 0, left = nameArea - slot;
  for (size_t i = 0; i < nf; ++i) {
    // The search covers just the rest of the name area. If the area is used up before the last
    // field, the length is 0, memchr finds nothing and the file is rejected.
    const auto* end = static_cast<const uint8_t*>(std::memchr(names + pos, 0, left - pos));
    if (!end) Fail(namesAt + pos, msg::Unterminated("field name"));
    f.fieldNames.emplace_back(reinterpret_cast<const char*>(names + pos), end - (names + pos));
    pos = size_t(end - names) + 1;
  }
  // Bytes left over after the last name mean that the field count and the name area disagree.
  if (pos != left) Fail(namesAt + pos, msg::BadNameArea(nameArea));
  return f;
}

}  // namespace

// Returns 0 for an unknown type code as well, so a caller must test the result before taking bytes
// with it.
size_t ValValueSize(const FieldInfo& field) {
  const auto type = FieldTypeFromCode(field.type);
  if (!type || !IsValidSize(*type, field.size)) return 0;
  return size_t(RecordBytes(*type, field.size));
}

std::string ValCheckEntry::LookupTable() const {
  return lookup ? SlotText(lookup->data(), kValLookupSize) : std::string();
}

std::array<uint8_t, kValLookupSize> ValCheckEntry::MakeLookup(std::string_view fileName) {
  std::array<uint8_t, kValLookupSize> block{};
  PutSlot(block.data(), block.size(), std::string(fileName), "lookup table name");
  return block;
}

// lookupOptions and unknown08 do not count, so SetCheck drops an entry in which nothing else is
// set.
bool ValCheckEntry::Empty() const {
  return !required && !lookup && !minimum && !maximum && !defaultValue && !picture;
}

ValDetailLink ValDetailLink::ForFields(std::string name, std::string masterTable,
                                       std::vector<uint16_t> fields,
                                       std::vector<uint16_t> masterFields, uint16_t updateRule,
                                       uint16_t deleteRule, size_t keyFields,
                                       const std::vector<std::string>& fieldNames) {
  // The values are matched to members by position. updateRule and deleteRule have the same type,
  // so a change in the member order would swap them without a compile error; ForLink depends on
  // the order in the same way.
  ValDetailLink d{std::move(name), {}, 0, 0, std::move(masterTable), updateRule, deleteRule,
                  std::move(fields), std::move(masterFields)};
  // The fields must be 1, 2, ... up to keyFields in that order. With a two-field key, {1, 2} needs
  // no index, {2, 1} gets a composite one and {1} gets the index of field 1.
  bool isKey = d.fields.size() == keyFields;
  for (size_t i = 0; i < d.fields.size() && isKey; ++i) isKey = d.fields[i] == i + 1;
  if (isKey) return d;
  if (d.fields.size() == 1) {
    const uint16_t f = d.fields[0];
    // Field numbers are 1-based, so 0 has to be refused before f - 1 is used as an index.
    if (f == 0 || f > fieldNames.size()) throw std::length_error(msg::LinkFieldBeyondTable());
    d.indexName = fieldNames[f - 1];
    d.indexNumber = uint8_t(f);
  } else {
    // Reads d.name because the parameter was moved from above.
    d.indexName = d.name;
    d.composite = 1;
  }
  return d;
}

ValDependent ValDependent::ForLink(const ValDetailLink& link, std::string detailTable) {
  return {link.name,       std::move(detailTable), link.indexName,  link.indexNumber,
          link.composite,  link.updateRule,        link.deleteRule, link.fields};
}

ValStamps ValStamps::FromDb(const FileHeader& db) {
  return {db.changeCount2, db.updateTime, db.hiFieldId};
}

ValFile ValFile::ForDb(const FileHeader& db) {
  ValFile v;
  v.Restamp(db);
  return v;
}

// Checks are not compared with the new field list here. If a field's size changed, Encode later
// throws on a value that no longer fits.
void ValFile::Restamp(const FileHeader& db) {
  version = db.fileVersion;
  stamps = ValStamps::FromDb(db);
  footer.keyFields = uint16_t(db.keyFields);
  footer.fields = db.fields;
  footer.fieldIds.clear();
  // A header without field numbers gets positions instead, so three fields become 1, 2, 3. The
  // list ends up as long as fields, which Encode requires.
  for (size_t i = 0; i < db.fields.size(); ++i)
    footer.fieldIds.push_back(i < db.fieldNumbers.size() ? db.fieldNumbers[i] : uint16_t(i + 1));
  footer.tableName = db.tableName;
  footer.fieldNames = db.fieldNames;
}

void ValFile::SetCheck(ValCheckEntry entry) {
  // Finds the insertion point, which is right only if checks is already in ascending order; Decode
  // keeps the order of the file. With entries 1, 4 and 6, a new 5 goes before the 6.
  auto it = std::find_if(checks.begin(), checks.end(), [&](const ValCheckEntry& e) {
    return e.fieldIndex >= entry.fieldIndex;
  });
  // erase returns the entry after the removed one, which is again the insertion point. It runs
  // before the Empty test so that an empty entry clears the field's old checks.
  if (it != checks.end() && it->fieldIndex == entry.fieldIndex) it = checks.erase(it);
  if (!entry.Empty()) checks.insert(it, std::move(entry));
}

ValFile ValFile::Decode(std::span<const uint8_t> in, std::span<const FieldInfo> dbFields) {
  Reader r(in);
  const uint8_t* h = r.Take(kValHeaderSize);
  ValFile v;
  v.version = h[1];
  const uint8_t count = h[2];
  const bool old = v.version == kValVersionOld;
  if (!old && (v.version < kValVersionFirst || v.version > kValVersionLast))
    Fail(1, msg::BadVersion(v.version));
  v.stamps.changeCount = h[0];

  if (old) {
    // No footer and no links: the entries run to the end of the file.
    const std::vector<FieldInfo> fields(dbFields.begin(), dbFields.end());
    for (unsigned i = 0; i < count; ++i) v.checks.push_back(DecodeEntry(r, fields, !fields.empty()));
    if (r.pos() != in.size()) Fail(r.pos(), msg::SectionEnd("entries", r.pos(), in.size()));
    return v;
  }

  v.stamps.structureStamp = GetU32(h + 3);
  v.stamps.nextFieldId = GetU16(h + 7);
  const uint32_t footerAt = GetU32(h + 9), riAt = GetU32(h + 0x0D);
  // footerAt is compared with the size before the subtraction, which could wrap otherwise. The 6
  // bytes required are the three counts that every footer starts with.
  if (footerAt < kValHeaderSize || footerAt > in.size() || in.size() - footerAt < kFooterFixed)
    Fail(9, msg::BadOffset("footer", footerAt));
  if (riAt != 0 && (riAt < kValHeaderSize || riAt > footerAt)) Fail(0x0D, msg::BadOffset("RI", riAt));

  r.Seek(footerAt);
  // TableNameSlot depends on version, which must be set by now.
  v.footer = DecodeFooter(r, in.size(), v.TableNameSlot());

  r.Seek(kValHeaderSize);
  for (unsigned i = 0; i < count; ++i) v.checks.push_back(DecodeEntry(r, v.footer.fields, true));
  // Entries must stop exactly here. An entry that reads too far into the next section is caught by
  // the position check, as is a gap between the two.
  const size_t entriesEnd = riAt != 0 ? riAt : footerAt;
  if (r.pos() != entriesEnd) Fail(r.pos(), msg::SectionEnd("entries", r.pos(), entriesEnd));
  if (riAt != 0) {
    DecodeRi(r, v);
    if (r.pos() != footerAt) Fail(r.pos(), msg::SectionEnd("RI section", r.pos(), footerAt));
  }
  return v;
}

std::vector<uint8_t> ValFile::Encode() const {
  if (version < kValVersionFirst || version > kValVersionLast)
    throw std::invalid_argument(msg::OldLayoutNotWritten());
  if (checks.size() > 255) throw std::length_error(msg::TooManyEntries());
  // The footer loops index all three lists with one counter, so their lengths must agree; nf also
  // stays within the 255 that DecodeFooter accepts.
  const size_t nf = footer.fields.size();
  if (footer.fieldIds.size() != nf || footer.fieldNames.size() != nf || nf > 255)
    throw std::length_error(msg::FooterListsDiffer());

  std::vector<uint8_t> out(kValHeaderSize, 0);
  // Appends n zero bytes; returns where they start. Pointers into out do not survive it.
  auto grow = [&](size_t n) {
    const size_t at = out.size();
    out.resize(at + n, 0);
    return at;
  };
  // The returned pointer is good until the next grow or append, since resize may move the buffer.
  // Code that needs a place for longer keeps the offset from grow.
  auto append = [&](size_t n) {
    const size_t at = grow(n);
    return out.data() + at;
  };
  auto appendU16 = [&](uint16_t v) { PutU16(append(2), v); };

  for (const ValCheckEntry& e : checks) {
    const size_t at = grow(kValEntryFixedSize);
    // The length byte includes the NUL, so 254 characters give 255, the largest value it holds.
    if (e.picture && e.picture->size() > 254) throw std::length_error(msg::PictureTooLong());
    size_t part = at + kValEntryFixedSize;  // the markers point at their part
    // Calls must follow payload order because each one moves part forward. For a first entry at
    // 0x35 the payload starts at 0x51: a lookup gets marker 0x51 and a minimum after it 0xA1.
    // Offsets this far in are non-zero, which is what DecodeEntry tests.
    auto marker = [&](size_t off, size_t size) {
      PutU32(out.data() + at + off, uint32_t(part));
      part += size;
    };
    const bool hasValue = e.minimum || e.maximum || e.defaultValue;
    const size_t vs = hasValue ? ValueSizeOf(footer.fields, e.fieldIndex, at) : 0;
    if (e.lookup) marker(0x04, kValLookupSize);
    if (e.minimum) marker(0x0C, vs);
    if (e.maximum) marker(0x10, vs);
    if (e.defaultValue) marker(0x14, vs);
    if (e.picture) marker(0x18, e.picture->size() + 1);
    // Taken after the markers and used up before the payload is appended, which may move the
    // buffer.
    uint8_t* f = out.data() + at;
    f[0] = e.fieldIndex;
    f[1] = e.picture ? uint8_t(e.picture->size() + 1) : 0;
    f[2] = e.required ? 1 : 0;
    f[3] = e.lookupOptions;
    PutU32(f + 0x08, e.unknown08);
    if (e.lookup) std::memcpy(append(kValLookupSize), e.lookup->data(), kValLookupSize);
    for (const auto* value : {&e.minimum, &e.maximum, &e.defaultValue}) {
      if (!*value) continue;
      if ((*value)->size() != vs) throw std::length_error(msg::ValueWrongSize());
      std::memcpy(append(vs), (*value)->data(), vs);
    }
    // The extra byte is already zero from the append and serves as the NUL.
    if (e.picture) std::memcpy(append(e.picture->size() + 1), e.picture->data(), e.picture->size());
  }

  // Stays 0 when there are no links, which the header uses for a file without an RI section.
  size_t riAt = 0;
  if (HasLinks()) {
    riAt = out.size();
    if (detailLinks.size() > 0xFFFF) throw std::length_error(msg::TooManyLinks());
    appendU16(uint16_t(detailLinks.size()));
    for (const ValDetailLink& d : detailLinks) {
      uint8_t* p = append(ValDetailLink::kSize);
      // The record has one count for both lists, so lists of different length could not be read
      // back.
      if (d.masterFields.size() != d.fields.size()) throw std::length_error(msg::LinkListsDiffer());
      PutSlot(p, kLinkNameSlot, d.name, "link name");
      PutSlot(p + 0x40, kIndexNameSlot, d.indexName, "index name");
      p[0xB2] = d.indexNumber;
      p[0xB3] = d.composite;
      PutSlot(p + 0xD4, kMasterNameSlot, d.masterTable, "master table name");
      PutU16(p + 0x19A, d.updateRule);
      PutU16(p + 0x19C, d.deleteRule);
      PutU16(p + 0x19E, uint16_t(d.fields.size()));
      PutFieldList(p + 0x1A0, d.fields);
      PutFieldList(p + 0x1C0, d.masterFields);
    }
    appendU16(master ? 1 : 0);
    if (master) {
      // The flag was appended on its own just before, so the block is 2 bytes shorter and its
      // offsets 2 lower, as in DecodeRi.
      uint8_t* b = append(ValMaster::kBlockSize - 2);
      if (master->keyFields.empty()) throw std::length_error(msg::MasterWithoutKey());
      PutU16(b + 0x94, uint16_t(master->keyFields.size()));
      PutFieldList(b + 0x96, master->keyFields);
      if (master->dependents.size() > 0xFFFF) throw std::length_error(msg::TooManyDependents());
      appendU16(uint16_t(master->dependents.size()));
      for (const ValDependent& d : master->dependents) {
        uint8_t* p = append(ValDependent::kSize);
        // A dependent's list length is not written; the reader takes it from the master's key
        // count, so the two must match.
        if (d.detailFields.size() != master->keyFields.size())
          throw std::length_error(msg::DependentListDiffers());
        PutSlot(p, kLinkNameSlot, d.name, "link name");
        PutSlot(p + 0x40, kDetailNameSlot, d.detailTable, "detail table name");
        PutSlot(p + 0x92, kIndexNameSlot, d.indexName, "index name");
        p[0x104] = d.indexNumber;
        p[0x105] = d.composite;
        PutU16(p + 0x106, d.updateRule);
        PutU16(p + 0x108, d.deleteRule);
        PutFieldList(p + 0x10A, d.detailFields);
      }
    }
  }

  const size_t footerAt = out.size();
  const size_t slot = TableNameSlot();
  size_t nameArea = slot;
  for (const std::string& n : footer.fieldNames) {
    // A NUL inside a name would end it early when read back and shift every name after it.
    if (n.find('\0') != std::string::npos) throw std::length_error(msg::NulInFieldName());
    nameArea += n.size() + 1;
  }
  if (nameArea > 0xFFFF) throw std::length_error(msg::FieldNamesTooLong());
  // Covers the footer up to the end of the table-name slot. With 3 fields the ids start at 6, the
  // type and size pairs at 12 and the slot at 18. f must not be used once the names below are
  // appended.
  uint8_t* f = append(kFooterFixed + 4 * nf + slot);
  PutU16(f, uint16_t(nf));
  PutU16(f + 2, footer.keyFields);
  PutU16(f + 4, uint16_t(nameArea));
  for (size_t i = 0; i < nf; ++i) {
    PutU16(f + 6 + 2 * i, footer.fieldIds[i]);
    f[6 + 2 * nf + 2 * i] = footer.fields[i].type;
    f[6 + 2 * nf + 2 * i + 1] = footer.fields[i].size;
  }
  PutSlot(f + 6 + 4 * nf, slot, footer.tableName, "table name");
  for (const std::string& n : footer.fieldNames) {
    const size_t at = grow(n.size() + 1);
    std::memcpy(out.data() + at, n.data(), n.size());
  }

  // The buffer has its final size now, so this pointer stays valid while the header is filled in.
  // Bytes from 0x11 on keep the zeros they were created with.
  uint8_t* h = out.data();
  h[0] = stamps.changeCount;
  h[1] = version;
  h[2] = uint8_t(checks.size());
  PutU32(h + 3, stamps.structureStamp);
  PutU16(h + 7, stamps.nextFieldId);
  PutU32(h + 9, uint32_t(footerAt));
  PutU32(h + 0x0D, uint32_t(riAt));
  return out;
}

}  // namespace engine::format
