// Loading many records into an empty table at once (Database::BulkLoad): every record
// goes through the rules an insert applies, the accepted ones are sorted by the
// primary key outside memory, and the data blocks and every index are written in key
// order, full, then switched in as one durable step.
//
//   engine::BulkLoadOptions o;
//   o.onRefused = [&](uint64_t n, const engine::EngineError& e) { reject(n, e.what()); };
//   auto result = db.BulkLoad("ORDERS", [&](engine::Record& r) { return ReadNext(r); }, o);
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/errors.h"
#include "engine/value.h"

namespace engine {

// Gives the next record (one value per field, as Table::Insert takes it); false at the
// end of the input. It may throw: the load is then undone and the error passes through.
using RecordSource = std::function<bool(Record& record)>;

struct BulkLoadOptions {
  // A record refused by a rule or a key, with its number in the input (1-based) and
  // the error Table::Insert would have thrown for it. The load goes on. Rule refusals
  // come in input order as the records are read; key refusals (duplicate primary key,
  // duplicate value of a unique index) come after the input is read. Null: not told.
  std::function<void(uint64_t record, const EngineError& error)> onRefused;
  // Records read so far: every `progressEvery` records and once at the end of the input.
  std::function<void(uint64_t read)> onProgress;
  uint64_t progressEvery = 10000;
  // Bytes of records each sort keeps in memory before it writes a sorted run to a
  // scratch file; the runs are merged with a buffer of kMergeBuffer bytes each, and
  // every kMaxRuns runs are merged into one as they come, so that at most kMaxRuns
  // buffers are in use however large the input.
  size_t sortBytes = 64 << 20;
  static constexpr size_t kMergeBuffer = 256 << 10;
  static constexpr size_t kMaxRuns = 64;
  // Where the sort's scratch files go: "" = $TMPDIR, else /tmp. They are removed from
  // the directory as soon as they are opened, so nothing is left behind, even by a crash.
  std::string scratchDir;
};

struct BulkLoadResult {
  uint64_t read = 0;     // records the source gave
  uint64_t loaded = 0;   // records in the table afterwards
  uint64_t refused = 0;  // records reported to onRefused
};

}  // namespace engine
