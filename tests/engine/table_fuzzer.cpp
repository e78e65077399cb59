// Fuzzes opening and reading a whole family: the input is cut into a .DB, a .PX, an
// .X02 and a .Y02 (each prefixed by a 24-bit length) in an in-memory directory; the
// engine must read it or throw EngineError, never crash, hang or allocate wildly.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/table.h"
#include "tests/engine/fuzz_family.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto env = engine::NewMemEnv();
  engine::testing::WriteFamily(*env, data, size, {"F.DB", "F.PX", "F.X02", "F.Y02"});
  try {
    engine::Database db("d", env.get());
    engine::OpenOptions o;
    o.readOnly = true;
    o.cacheBytes = 64 << 10;
    o.batchCacheBytes = o.cacheBytes;
    auto t = db.OpenTable("F", engine::ShareMode::kShared, o);
    size_t n = 0;
    for (auto c = t->Scan(); c->Valid() && n < 100000; c->Next(), ++n) (void)c->Current();
    for (const auto& index : t->Descriptor().indexes) {
      if (!index.maintained) continue;
      n = 0;
      for (auto c = t->Scan(index.name); c->Valid() && n < 100000; c->Next(), ++n) (void)c->Current();
    }
    if (t->Descriptor().keyFields == 1 && t->Descriptor().fields[0].type == engine::FieldType::kLong)
      (void)t->Find({engine::Value(int32_t(1))});
  } catch (const engine::EngineError&) {
  }
  return 0;
}
