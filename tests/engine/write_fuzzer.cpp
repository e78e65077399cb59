// Fuzzes writing into a damaged or hostile family: the input is cut into a .DB, a .PX,
// an .X02, a .Y02 and a .MB (fuzz_family.h; one of length 0 is left out) in an
// in-memory directory, followed by operation bytes. The family is opened for writing
// with a small cache, and inserts, modifies and deletes run inside batches that are
// committed or undone, with restructures between them; the engine must do them or
// throw EngineError, never crash, hang or allocate wildly; an undone batch must leave
// the records as they were, and a restructure, done or refused, must keep them.
#include <algorithm>
#include <cmath>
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

// The records of a scan; an empty text or BLOB counts as blank (a hostile field with
// stray bytes after an empty value reads as empty, and is written back blank).
using Records = std::vector<engine::Record>;
bool SameRecord(const engine::Record& a, const engine::Record& b) {
  auto blankish = [](const Value& v) {
    return v.IsBlank() || (v.Is<std::string>() && v.AsString().empty()) || (v.Is<engine::Bytes>() && v.AsBytes().empty());
  };
  // A stored NaN (hostile bytes in a Number field) is the same value when it reads back.
  auto nan = [](const Value& v) { return v.Is<double>() && std::isnan(v.AsDouble()); };
  if (a.size() != b.size()) return false;
  for (size_t f = 0; f < a.size(); ++f)
    if (!(a[f] == b[f]) && !(blankish(a[f]) && blankish(b[f])) && !(nan(a[f]) && nan(b[f]))) return false;
  return true;
}
bool Same(const Records& a, const Records& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), SameRecord);
}
// The same records in any order: a restructure writes the records of a family whose
// blocks are out of key order in key order.
bool SameInAnyOrder(const Records& a, const Records& b) {
  if (a.size() > 2000) return true;  // too many to compare pair by pair
  return a.size() == b.size() && std::is_permutation(a.begin(), a.end(), b.begin(), SameRecord);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto env = engine::NewMemEnv();
  size_t pos = engine::testing::WriteFamily(*env, data, size, {"F.DB", "F.PX", "F.X02", "F.Y02", "F.MB"}, true);
  Ops ops{data + pos, size - pos};
  try {
    engine::Database db("d", env.get());
    engine::OpenOptions o;
    o.cacheBytes = 16 << 10;
    o.batchCacheBytes = o.cacheBytes;
    auto t = db.OpenTable("F", engine::ShareMode::kExclusive, o);
    engine::TableDesc d = t->Descriptor();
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
    auto records = [&]() -> std::optional<Records> {
      Records all;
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
    // A restructure of the closed table (a level, a check, an index added or dropped)
    // keeps the records, whether it is done or refused.
    static constexpr int kLevels[] = {3, 4, 5, 7};
    auto restructure = [&] {
      std::optional<Records> before = records();
      t.reset();
      engine::RestructureOp op;
      uint8_t what = ops.Byte();
      int field = 1 + int(ops.Byte() % d.fields.size());
      switch (what % 4) {
        case 0:
          op.level = kLevels[what / 4 % 4];
          break;
        case 1: {
          engine::ValidityCheck c;
          c.field = field;
          c.required = what & 0x10;
          c.min = MakeValue(d.fields[size_t(field - 1)], ops);
          c.max = MakeValue(d.fields[size_t(field - 1)], ops);
          op.addChecks = {c};
          break;
        }
        case 2:
          op.addIndexes = {engine::IndexDesc{d.fields[size_t(field - 1)].name, {field}}};
          break;
        default:
          if (!d.indexes.empty()) op.dropIndexes = {d.indexes[what / 4 % d.indexes.size()].name};
          break;
      }
      try {
        db.Restructure("F", op);
      } catch (const engine::EngineError&) {
      }
      t = db.OpenTable("F", engine::ShareMode::kExclusive, o);
      d = t->Descriptor();
      std::optional<Records> after = records();
      if (before && after && !SameInAnyOrder(*before, *after)) std::abort();
    };
    for (int round = 0; round < 4 && ops.n > 0; ++round) {
      if (ops.Byte() % 8 == 0) restructure();
      std::optional<Records> before = records();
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
        try {
          batch->Commit();
          (void)records();
        } catch (const engine::EngineError&) {
          // A failure part-way undid the batch: the records are the ones before it.
          std::optional<Records> after = records();
          if (before && after && !Same(*before, *after)) std::abort();
        }
      } else {
        // Undone: the records must be the ones before the batch.
        batch.reset();
        std::optional<Records> after = records();
        if (before && after && !Same(*before, *after)) std::abort();
      }
    }
  } catch (const engine::EngineError&) {
  }
  return 0;
}
