#include "component/qrvmodel.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "component/qrvmessages.h"
#include "component/qrvtags_internal.h"
#include "host/sysutils.h"

namespace qrvTablewright {

namespace {

// Both names upper-cased by ASCII rules, then compared exactly; nothing is trimmed.
// SameText allocates nothing: this runs for every column a scan passes.
bool SameName(std::string_view a, std::string_view b) { return host::SameText(a, b); }

// Text without leading and trailing characters of codes 0 to 32.
std::string_view TrimmedView(std::string_view text) {
  std::size_t first = 0, last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= 32) ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= 32) --last;
  return text.substr(first, last - first);
}

}  // namespace

// Equal: the same characters from the first non-blank on and nothing but blanks behind
// them; most lines differ at their first character.
bool TagIs(std::string_view line, std::string_view key) {
  if (!line.empty() && static_cast<unsigned char>(line[0]) > 32 &&
      AsciiUpper(line[0]) != AsciiUpper(key[0]))
    return false;
  const std::string_view tag = line.substr(0, kTagLength);
  std::size_t first = 0;
  while (first < tag.size() && static_cast<unsigned char>(tag[first]) <= 32) ++first;
  if (tag.size() - first < key.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i)
    if (AsciiUpper(tag[first + i]) != AsciiUpper(key[i])) return false;
  for (std::size_t i = first + key.size(); i < tag.size(); ++i)
    if (static_cast<unsigned char>(tag[i]) > 32) return false;
  return true;
}

void TQRVColumn::SetMinValue(long double Value) {
  MinValue = Value;
  HasMinValue = true;
}

void TQRVColumn::SetMaxValue(long double Value) {
  MaxValue = Value;
  HasMaxValue = true;
}

std::string TQRVColumn::GetMinValueAsString() const {
  return HasMinValue ? host::FloatToStr(MinValue) : std::string();
}

std::string TQRVColumn::GetMaxValueAsString() const {
  return HasMaxValue ? host::FloatToStr(MaxValue) : std::string();
}

void TQRVColumns::AddColumn(const std::string& Name, const std::string& DataType,
                            std::int32_t Reserved1, std::int32_t Reserved2, bool NotNull,
                            bool PrimaryKey, const std::string& DefaultValue) {
  if (ColumnExists(Name)) throw host::Exception(messages::DuplicateColumn(Name));
  auto column = std::make_unique<TQRVColumn>();
  column->Name = Name;
  column->DataType = DataType;
  column->Reserved1 = Reserved1;
  column->Reserved2 = Reserved2;
  column->NotNull = NotNull;
  column->PrimaryKey = PrimaryKey;
  column->DefaultValue = DefaultValue;
  Add(column.get());
  column.release();  // now held by the list's owner
}

// Open addressing over the positions of the first column of each name (ASCII upper
// case), filled lazily up to the list's end: columns appended (by AddColumn, or by Add)
// are indexed at the next lookup.
struct TQRVColumns::TNameIndex {
  struct Slot {
    std::uint32_t hash = 0;
    std::int32_t position = -1;  // -1: empty
  };
  std::vector<Slot> slots;
  int indexed = 0;  // columns 0 .. indexed-1 are in the slots
  int used = 0;

  static std::uint32_t Hash(std::string_view name) {
    std::uint32_t h = 2166136261u;
    for (char c : name) h = (h ^ static_cast<unsigned char>(AsciiUpper(c))) * 16777619u;
    return h;
  }

  // The slot that holds name, or the empty slot where it would go.
  Slot& Find(const TQRVColumns& columns, std::string_view name, std::uint32_t hash) {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots[i];
      if (slot.position < 0) return slot;
      if (slot.hash == hash && SameName(columns.Items(slot.position)->Name, name)) return slot;
    }
  }

  void Grow() {
    std::vector<Slot> old = std::move(slots);
    slots.assign(std::max<std::size_t>(64, old.size() * 2), Slot{});
    for (const Slot& slot : old) {
      if (slot.position < 0) continue;
      const std::size_t mask = slots.size() - 1;
      std::size_t i = slot.hash & mask;
      while (slots[i].position >= 0) i = (i + 1) & mask;
      slots[i] = slot;
    }
  }

  // Adds the columns appended since the last call; the first of equal names stays.
  void CatchUp(const TQRVColumns& columns) {
    if (columns.Count() < indexed) {  // entries went away: start again
      slots.clear();
      indexed = 0;
      used = 0;
    }
    for (; indexed < columns.Count(); ++indexed) {
      if (std::size_t(used + 1) * 2 > slots.size()) Grow();
      const std::string& name = columns.Items(indexed)->Name;
      const std::uint32_t hash = Hash(name);
      Slot& slot = Find(columns, name, hash);
      if (slot.position >= 0) continue;
      slot = {hash, indexed};
      ++used;
    }
  }
};

TQRVColumns::TQRVColumns() = default;
TQRVColumns::~TQRVColumns() = default;

void TQRVColumns::Insert(int index, TQRVColumn* item) {
  host::TList<TQRVColumn>::Insert(index, item);
  Reindex();
}

void TQRVColumns::SetItems(int index, TQRVColumn* item) {
  host::TList<TQRVColumn>::SetItems(index, item);
  Reindex();
}

void TQRVColumns::Delete(int index) {
  host::TList<TQRVColumn>::Delete(index);
  Reindex();
}

int TQRVColumns::Remove(const TQRVColumn* item) {
  const int index = IndexOf(item);
  if (index >= 0) Delete(index);
  return index;
}

void TQRVColumns::Clear() {
  host::TList<TQRVColumn>::Clear();
  Reindex();
}

void TQRVColumns::Reindex() const { FIndex.reset(); }

TQRVColumns::TUnindexed::TUnindexed(const TQRVColumns& Columns) : FColumns(Columns) {
  ++FColumns.FUnindexed;
}

TQRVColumns::TUnindexed::~TUnindexed() {
  if (--FColumns.FUnindexed == 0) FColumns.Reindex();
}

int TQRVColumns::IndexOfName(const std::string& Name) const {
  if (FUnindexed == 0) {
    if (!FIndex) FIndex = std::make_unique<TNameIndex>();
    FIndex->CatchUp(*this);
    if (FIndex->slots.empty()) return -1;
    return FIndex->Find(*this, Name, TNameIndex::Hash(Name)).position;
  }
  int position = 0;
  for (const TQRVColumn* column : *this) {
    if (SameName(column->Name, Name)) return position;
    ++position;
  }
  return -1;
}

bool TQRVColumns::ColumnExists(const std::string& Name) const { return IndexOfName(Name) >= 0; }

TQRVColumn* TQRVColumns::ColumnByName(const std::string& Name) const {
  const int position = IndexOfName(Name);
  if (position < 0) throw host::Exception(messages::ColumnNotFound(Name));
  return Items(position);
}

bool TQRVStringList::FindNext(const std::string& Key, std::string& Value) {
  // Trimming removes codes 0 to 32 and upper-casing changes only a to z, so the two
  // commute; both sides are compared in place, without copies of the lines.
  const std::string_view key = TrimmedView(Key);
  if (key.empty()) throw host::Exception(messages::EmptyFindNextKey());
  if (Cursor < 0) (void)Strings(Cursor);  // raises the list's index error
  const auto lines = begin();
  const int count = Count();
  while (Cursor < count) {
    const std::string& line = lines[Cursor];
    ++Cursor;
    if (TagIs(line, key)) {
      if (line.size() > kValueStart)
        Value.assign(line, kValueStart);
      else
        Value.clear();
      return true;
    }
  }
  Value.clear();
  return false;
}

}  // namespace qrvTablewright
