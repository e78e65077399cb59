#include "component/qrvmodel.h"

#include <memory>

#include "component/qrvmessages.h"
#include "host/sysutils.h"

namespace qrvTablewright {

namespace {

constexpr std::size_t kTagLength = 20;
constexpr std::size_t kValueStart = 24;  // 0-based start of the value

constexpr char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Both names upper-cased by ASCII rules, then compared exactly; nothing is trimmed. Kept
// inline and allocation-free: every column definition scans the whole list.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

}  // namespace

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

bool TQRVColumns::ColumnExists(const std::string& Name) const {
  for (const TQRVColumn* column : *this)
    if (SameName(column->Name, Name)) return true;
  return false;
}

TQRVColumn* TQRVColumns::ColumnByName(const std::string& Name) const {
  if (!ColumnExists(Name)) throw host::Exception(messages::ColumnNotFound(Name));
  for (TQRVColumn* column : *this)
    if (SameName(column->Name, Name)) return column;
  return nullptr;  // not reached: ColumnExists found it
}

bool TQRVStringList::FindNext(const std::string& Key, std::string& Value) {
  const std::string key = host::UpperCase(host::Trim(Key));
  if (key.empty()) throw host::Exception(messages::EmptyFindNextKey());
  while (Cursor < Count()) {
    const std::string line = Strings(Cursor);
    ++Cursor;
    if (host::Trim(host::UpperCase(line.substr(0, kTagLength))) == key) {
      Value = line.size() > kValueStart ? line.substr(kValueStart) : std::string();
      return true;
    }
  }
  Value.clear();
  return false;
}

}  // namespace qrvTablewright
