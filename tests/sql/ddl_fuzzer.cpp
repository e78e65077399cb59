// Fuzzes the DDL parser and the statement splitting of local SQL: any text either
// parses or is refused with the engine's error, never anything else.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/errors.h"
#include "engine/sql/ddl.h"
#include "engine/sql/sql_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  engine::sql::IsDdl(text);
  try {
    engine::sql::ParseDdl(text);
  } catch (const engine::EngineError&) {
  } catch (const engine::sql::SqlError&) {
  }
  return 0;
}
