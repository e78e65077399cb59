// Fuzzes the recogniser of the direct road: any text is taken or left to SQLite, and a
// taken one plans over a table (with placeholders of several kinds) without fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/sql/direct_select.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = engine::sql::DirectSelect::Parse(text);
  if (!read) return 0;
  engine::TableDesc desc;
  desc.name = "t";
  desc.fields = {{"id", engine::FieldType::kShort, 2}, {"name", engine::FieldType::kAlpha, 10},
                 {"n", engine::FieldType::kLong, 4}};
  desc.keyFields = 2;
  const uint8_t first = size ? data[0] : 0;
  std::vector<engine::sql::Param> params = {
      {"", engine::Value(static_cast<int32_t>(first) * 1000 - 100000)},
      {"", engine::Value(static_cast<double>(first) / 3)},
      {"lo", engine::Value::Blank()},
  };
  params.resize(first % 4);
  read->Plan(desc, params);
  return 0;
}
