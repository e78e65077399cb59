// Fuzzes writing into a damaged or hostile family: the input is cut into a .DB, a .PX,
// an .X02, a .Y02 and a .MB (fuzz_family.h) in an in-memory directory, followed by
// operation bytes. The family is opened for writing with a small
// cache, and inserts, modifies and deletes run inside batches that are committed or
// undone; the engine must do them or throw EngineError, never crash, hang or allocate
// wildly, and an undone batch must leave the files as they were.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "engine/journal.h"
#include "engine/table.h"
#include "tests/engine/fuzz_family.h"

namespace {

using engine::FieldType;
using engine::Value;

// The reader of the operation bytes; zeros once they run out.
struct Ops {
  const uint8_t* p;
  size_t n;
  uint8_t Byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  int32_t Int() {
    uint32_t high = Byte();
    return int32_t(high << 8 | Byte()) - 32768;
  }
};

// A value of the field's type made from operation bytes (blank now and then).
Value MakeValue(const engine::FieldDesc& f, Ops& ops) {
  uint8_t pick = ops.Byte();
  if (pick % 7 == 0) return Value();
  switch (f.type) {
    case FieldType::kAlpha:
    case FieldType::kMemo:
    case FieldType::kFmtMemo:
      return Value(std::string(size_t(pick % (f.type == FieldType::kAlpha ? std::max(1, f.size) : 3000)) + 1,
                               char('A' + pick % 26)));
    case FieldType::kShort:
      return Value(int32_t(int16_t(ops.Int())));
    case FieldType::kLong:
      return Value(ops.Int());
    case FieldType::kMoney:
    case FieldType::kNumber:
      return Value(double(ops.Int()) / 4);
    case FieldType::kLogical:
      return Value(pick % 2 == 0);
    case FieldType::kDate:
      return Value(engine::Date{730000 + ops.Int()});
    case FieldType::kBinary:
    case FieldType::kBytes:
      return Value(engine::Bytes(size_t(pick % 40) + 1, pick));
    default:
      return Value();  // the engine fills or refuses the rest
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto env = engine::NewMemEnv();
  size_t pos = engine::testing::WriteFamily(*env, data, size, {"F.DB", "F.PX", "F.X02", "F.Y02", "F.MB"});
  Ops ops{data + pos, size - pos};
  try {
    engine::Database db("d", env.get());
    engine::OpenOptions o;
    o.cacheBytes = 16 << 10;
    auto t = db.OpenTable("F", engine::ShareMode::kExclusive, o);
    const engine::TableDesc& d = t->Descriptor();
    if (d.fields.empty() || d.fields.size() > 64) return 0;
    auto record = [&] {
      engine::Record r;
      for (const auto& f : d.fields) r.push_back(MakeValue(f, ops));
      return r;
    };
    auto key = [&] {
      std::vector<Value> k;
      for (int i = 0; i < d.keyFields; ++i) k.push_back(MakeValue(d.fields[size_t(i)], ops));
      return k;
    };
    // The records in scan order, or nothing when the family cannot be read whole.
    auto records = [&]() -> std::optional<std::vector<engine::Record>> {
      std::vector<engine::Record> all;
      try {
        for (auto c = t->Scan(); c->Valid(); c->Next()) {
          if (all.size() == 100000) return std::nullopt;
          all.push_back(c->Current());
        }
      } catch (const engine::EngineError&) {
        return std::nullopt;
      }
      return all;
    };
    for (int round = 0; round < 4 && ops.n > 0; ++round) {
      std::optional<std::vector<engine::Record>> before = records();
      std::optional<engine::WriteBatch> batch(db.journal());
      int count = 1 + ops.Byte() % 24;
      for (int i = 0; i < count; ++i) {
        try {
          switch (ops.Byte() % 4) {
            case 0:
            case 1:
              t->Insert(record());
              break;
            case 2:
              if (d.keyFields > 0) {
                std::vector<Value> k = key();
                t->Modify(k, record());
              }
              break;
            default:
              if (d.keyFields > 0) {
                (void)t->Delete(key());
              } else if (auto c = t->Scan(); c->Valid()) {
                t->DeleteAt(*c);
              }
              break;
          }
        } catch (const engine::EngineError&) {
        }
      }
      if (ops.Byte() % 3 != 0) {
        batch->Commit();
        (void)records();
      } else {
        // Undone: the records must be the ones before the batch.
        batch.reset();
        std::optional<std::vector<engine::Record>> after = records();
        if (before && after && *before != *after) std::abort();
      }
    }
  } catch (const engine::EngineError&) {
  }
  return 0;
}
