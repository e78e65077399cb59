// libFuzzer target for TQRVTablewright::Parse. The first byte picks whether the input is
// the whole statement or the item list inside a valid frame, so the item grammar and the
// processing get most of the work.
#include <cstddef>
#include <cstdint>
#include <string>

#include "component/qrvtablewright.h"
#include "host/classes.h"
#include "host/exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string statement = (data[0] & 1) ? "CREATE TABLE t(" + body + ")" : body;
  qrvTablewright::TQRVTablewright component(nullptr);
  try {
    component.Parse(statement);
    host::TStringList lines;
    component.GetLocalSQLStatement(lines);
    for (const auto* column : component.Columns()) {
      (void)column->GetMinValueAsString();
      (void)column->GetMaxValueAsString();
    }
  } catch (const host::Exception&) {
    // Rejected statements end here; anything else escapes and is a finding.
  }
  return 0;
}
