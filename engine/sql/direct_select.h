// The simplest reads of one table, run on the table API instead of through SQLite:
//
//   SELECT * | col [, col ...] FROM table
//     [WHERE key op v [AND key op v ...]]        op: = < <= > >=, or BETWEEN v AND v
//     [ORDER BY key fields in key order [ASC]]
//
// where key is the table's leading primary-key field, a whole-number field (Short,
// Long, Autoinc), and v a placeholder (?, :name, @name, $name) bound to a whole number,
// a real or nothing, or an integer literal. The result columns, the rows, their order
// and their values are those SQLite gives for the same statement. Anything else is not
// taken (Parse gives nullptr, Plan false) and runs through SQLite unchanged, which also
// reports the errors (an unknown table or column).
//
//   auto read = DirectSelect::Parse(sql);
//   if (read && read->Plan(desc, params)) {
//     read->Start(table);
//     while (const Record* r = read->Next()) use(*r);
//   }
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/descriptor.h"
#include "engine/sql/session.h"
#include "engine/sql/values.h"
#include "engine/value.h"

namespace engine {
class Cursor;
class Table;
}  // namespace engine

namespace engine::sql {

class DirectSelect {
 public:
  // The statement in the direct road's form; nullptr when it is not one (no I/O).
  static std::unique_ptr<DirectSelect> Parse(std::string_view sql);
  ~DirectSelect();
  DirectSelect(const DirectSelect&) = delete;
  DirectSelect& operator=(const DirectSelect&) = delete;

  // The table as written in the statement (quotes removed).
  const std::string& TableName() const { return table_; }

  // Resolves the columns and the key bounds against the table's fields and binds the
  // parameters as SQLite binds them; false when SQLite must run the statement (an
  // unknown column, a bound of another kind, a parameter that binds to nothing, ...).
  bool Plan(const TableDesc& desc, const std::vector<Param>& params);
  // After Plan: the table it planned for and the result columns.
  const TableDesc& Desc() const { return desc_; }
  const std::vector<ResultColumn>& Columns() const { return columns_; }

  // Starts the read on t, whose fields are those Plan saw (seeks the primary index for
  // the bounds). The rows come from one state of the files when the caller holds one
  // read of the directory across the calls.
  void Start(Table& t);
  // The next row (valid until the next call), or nullptr after the last.
  const Record* Next();
  // Closes the read's cursor (before its table closes).
  void Stop();

  // The parsed form and the planned checks (public for the helpers of the .cpp).
  enum class Op : uint8_t { kEq, kLt, kLe, kGt, kGe };
  struct Operand {
    enum Kind : uint8_t { kPositional, kNamed, kInteger } kind = kInteger;
    int position = 0;   // kPositional: the n-th '?' (from 0)
    std::string name;   // kNamed: with its prefix (":id")
    int64_t integer = 0;
  };
  struct Condition {
    std::string column;
    Op op = Op::kEq;
    Operand value;
  };
  // What a column's values must be to come back from SQLite as they are (handed over
  // as an integer, real or text and read back by the column's kind into the same
  // value): blank, or of the alternative `index` and, by `test`, a whole number in
  // [lo, hi] (whole numbers, days, milliseconds) or a finite real.
  struct Check {
    enum Test : uint8_t { kNone, kRange, kFinite, kNever };
    uint8_t index = 0;
    Test test = kNever;
    int32_t lo = 0, hi = 0;
  };

 private:
  DirectSelect() = default;
  friend class DirectParser;

  // Parsed.
  std::string table_;
  bool star_ = false;
  std::vector<std::string> select_;
  std::vector<Condition> where_;
  std::vector<std::string> orderBy_;

  // Planned.
  TableDesc desc_;
  std::vector<ResultColumn> columns_;
  std::vector<int> fields_;  // the field of each result column
  std::vector<ColumnKind> kinds_;  // how each column's values read back through SQL
  std::vector<Check> checks_;   // which of its values read back unchanged
  bool ranged_ = false;         // the key is bounded to [lo_, hi_]
  bool empty_ = false;          // no key satisfies the bounds
  int64_t lo_ = 0, hi_ = 0;

  // Running.
  std::unique_ptr<Cursor> cursor_;
  bool started_ = false;
  Record row_;
};

}  // namespace engine::sql
