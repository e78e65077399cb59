/*
 * Opens the tables of a directory and turns their design and values into SQL text for SQLite or
 * PostgreSQL. OpenExportTables orders the tables by their links; the Sql functions then read each
 * table's descriptor and return clauses or statements, which the callers put together and run.
 * Names are quoted by SqlName and values become literals in SqlLiteral, so the escaping rules sit
 * in one place for each. Field numbers in keys, links, checks and indexes count from 1, while the
 * fields vector counts from 0.
 */
#include "tools/export_sql.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>

#include "engine/table.h"
#include "engine/value_text.h"
#include "tools/export_files.h"
#include "tools/password.h"
#include "tools/table_list.h"

namespace tools {

namespace {

using engine::FieldType;

std::string Join(const std::vector<std::string>& parts, const char* sep) {
  std::string s;
  for (const std::string& p : parts) s += (s.empty() ? "" : sep) + p;
  return s;
}

// Turns field numbers into quoted names, keeping their order: {2, 1} lists the second field first.
// A number outside 1 to the field count makes at() throw std::out_of_range; 0 does too, as it
// wraps to a huge index.
std::string FieldList(const engine::TableDesc& d, const std::vector<int>& numbers) {
  std::vector<std::string> names;
  for (int n : numbers) names.push_back(SqlName(d.fields.at(size_t(n - 1)).name));
  return Join(names, ", ");
}

// Only the apostrophe is doubled (O'Neil becomes 'O''Neil'); backslashes pass unchanged, which
// PostgreSQL reads correctly only with standard_conforming_strings on.
std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

std::string Hex(const engine::Bytes& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    // High half first, then low: byte 47 gives 47 >> 4 = 2 and 47 & 15 = 15, so "2f".
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// A day as PostgreSQL reads it: years before 1 as "BC" (ISO year 0 is 1 BC).
std::string PgDate(engine::Date d) {
  int y = 0, m = 0, day = 0;
  d.ToYmd(&y, &m, &day);
  char buf[48];
  // Year 0 is written as 0001 BC and year -43 as 0044 BC, since 1 - y skips the year 0 that
  // PostgreSQL does not have.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d%s", y > 0 ? y : 1 - y, m, day, y > 0 ? "" : " BC");
  return buf;
}

std::string PgTimestamp(engine::Timestamp ts) {
  constexpr double kDay = 86400000.0;
  // Infinity and NaN have no day to split off, and converting them to int32_t below would be
  // undefined.
  if (!std::isfinite(ts.ms)) return engine::ValueToText(engine::Value(ts), FieldType::kTimestamp);
  // floor, not truncation, keeps the time of day positive before day 0: -1000 ms is day -1 and
  // 86399000 ms, that is 23:59:59.
  double day = std::floor(ts.ms / kDay);
  char time[32];
  engine::TimeChars(engine::Time{int32_t(ts.ms - day * kDay)}, time);
  std::string date = PgDate(engine::Date{int32_t(day)});
  size_t bc = date.find(" BC");
  if (bc == std::string::npos) return date + " " + time;
  // PostgreSQL wants the era after the time, so the suffix moves: "0044-03-15 BC" with 12:00:00
  // becomes "0044-03-15 12:00:00 BC".
  return date.substr(0, bc) + " " + time + " BC";
}

// SQLite has no literals for the special values: NaN becomes NULL, which is also how SQLite stores
// it, and 9e999 overflows to infinity when parsed.
std::string Number(double v, SqlDialect dialect) {
  if (std::isnan(v)) return dialect == SqlDialect::kPostgres ? "'NaN'::float8" : "NULL";
  if (std::isinf(v)) {
    if (dialect == SqlDialect::kPostgres) return v > 0 ? "'Infinity'::float8" : "'-Infinity'::float8";
    return v > 0 ? "9e999" : "-9e999";
  }
  char buf[40];
  // 17 significant digits are enough for any double to read back as exactly the same value.
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

}  // namespace

// Defined here because the header only forward-declares engine::Table. The table pointer must not
// be null.
const engine::TableDesc& ExportTable::desc() const { return table->Descriptor(); }

// Works in two passes: open each table under its upper-cased file name, then move them into the
// result in link order. Sorting the names first makes the order the same on every run.
std::vector<ExportTable> OpenExportTables(engine::Database& db, const std::vector<std::string>& skip) {
  std::vector<std::string> files = db.env()->List(db.Dir());
  std::sort(files.begin(), files.end());
  std::map<std::string, ExportTable> byFile;  // upper-cased file name
  std::vector<std::string> order;
  auto upper = [](std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  for (const std::string& file : files) {
    if (!IsTableFile(file)) continue;
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::path(db.Dir()) / file;
    // Compares the files themselves, not the spelling of their paths. A skip entry that does not
    // exist only sets ec and matches nothing.
    if (std::any_of(skip.begin(), skip.end(),
                    [&](const std::string& s) { return std::filesystem::equivalent(path, s, ec); }))
      continue;
    ExportTable t;
    t.name = file.substr(0, file.size() - 3);
    engine::OpenOptions ro;
    ro.readOnly = true;
    t.table = OpenTableAskingPassword(db, t.name, ro);
    order.push_back(upper(file));
    // The message below uses at and file, not t, because emplace may have moved from t even when
    // the key was taken.
    auto [at, added] = byFile.emplace(order.back(), std::move(t));
    if (!added)
      throw ExportError(db.Dir() + ": the tables " + at->second.table->FileName() + " and " + file +
                        " differ only in case, which SQL names do not tell apart; rename one to export them");
  }
  // Depth first over the masters of each table's detail links.
  std::vector<ExportTable> out;
  std::set<std::string> done, visiting;
  // Adds a table after its masters: if A.DB is a detail of B.DB, visiting A.DB first puts B.DB
  // out, then A.DB. A link to the table itself or to one outside the directory does not affect the
  // order.
  std::function<void(const std::string&)> visit = [&](const std::string& key) {
    if (done.count(key) || visiting.count(key)) return;  // a cycle: placed where it closes
    visiting.insert(key);
    for (const engine::Link& l : byFile.at(key).desc().links) {
      std::string master = upper(l.otherTable);
      if (l.role == engine::LinkRole::kDetail && master != key && byFile.count(master)) visit(master);
    }
    visiting.erase(key);
    done.insert(key);
    // Leaves an empty shell in byFile, whose desc() must not be called again; the check of done at
    // the top ensures that. The links loop above has finished with the descriptor by now.
    out.push_back(std::move(byFile.at(key)));
  };
  for (const std::string& key : order) visit(key);
  return out;
}

// Quoting keeps spaces, reserved words and letter case in names; A"B becomes "A""B".
std::string SqlName(const std::string& name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// For Alpha the field's size is the length in varchar, for BCD it is the number of decimals: size
// 4 gives numeric(32, 4).
std::string SqlType(const engine::FieldDesc& f, SqlDialect dialect) {
  const bool pg = dialect == SqlDialect::kPostgres;
  switch (f.type) {
    case FieldType::kAlpha: return pg ? "varchar(" + std::to_string(f.size) + ")" : "TEXT";
    case FieldType::kShort: return pg ? "smallint" : "INTEGER";
    case FieldType::kLong:
    case FieldType::kAutoinc: return pg ? "integer" : "INTEGER";
    case FieldType::kNumber:
    case FieldType::kMoney: return pg ? "double precision" : "REAL";
    case FieldType::kBcd: return pg ? "numeric(32, " + std::to_string(f.size) + ")" : "NUMERIC";
    case FieldType::kLogical: return pg ? "boolean" : "INTEGER";
    case FieldType::kDate: return pg ? "date" : "TEXT";
    case FieldType::kTime: return pg ? "time(3)" : "TEXT";
    case FieldType::kTimestamp: return pg ? "timestamp(3)" : "TEXT";
    case FieldType::kMemo: return pg ? "text" : "TEXT";
    case FieldType::kFmtMemo:  // its formatting holds NUL bytes, which text cannot
    case FieldType::kBytes:
    case FieldType::kBinary:
    case FieldType::kOle:
    case FieldType::kGraphic: return pg ? "bytea" : "BLOB";
  }
  return pg ? "text" : "TEXT";
}

// The form follows what the value holds; the field type only singles out formatted memos and
// guides ValueToText. Blank is tested first, so the accessors below are reached only with a value
// present.
std::string SqlLiteral(const engine::Value& v, FieldType type, SqlDialect dialect) {
  const bool pg = dialect == SqlDialect::kPostgres;
  if (v.IsBlank()) return "NULL";
  if (v.Is<int32_t>()) return std::to_string(v.AsInt());
  if (v.Is<double>()) return Number(v.AsDouble(), dialect);
  if (v.Is<bool>()) return pg ? (v.AsBool() ? "TRUE" : "FALSE") : (v.AsBool() ? "1" : "0");
  if (v.Is<engine::Bytes>() || (type == FieldType::kFmtMemo && v.Is<std::string>())) {
    const std::string hex = v.Is<engine::Bytes>() ? Hex(v.AsBytes()) : Hex(engine::Bytes(v.AsString().begin(), v.AsString().end()));
    return pg ? "'\\x" + hex + "'::bytea" : "X'" + hex + "'";
  }
  // Written bare from its own digits, without passing through a double, which could not hold 32
  // digits.
  if (v.Is<engine::Bcd>()) return v.AsBcd().text;
  if (pg && v.Is<engine::Date>()) return Quote(PgDate(v.AsDate()));
  if (pg && v.Is<engine::Timestamp>()) return Quote(PgTimestamp(v.AsTimestamp()));
  // Reached by plain text and times, and for SQLite also by dates and timestamps, which it keeps
  // as text.
  return Quote(engine::ValueToText(v, type));
}

std::string SqlColumns(const engine::TableDesc& d, SqlDialect dialect) {
  std::vector<std::string> columns;
  for (size_t i = 0; i < d.fields.size(); ++i) {
    const engine::FieldDesc& f = d.fields[i];
    std::string c = SqlName(f.name) + " " + SqlType(f, dialect);
    for (const engine::ValidityCheck& check : d.checks) {
      // Checks name their field from 1, so column i belongs to check.field i + 1.
      if (check.field != int(i + 1)) continue;
      if (check.required) c += " NOT NULL";
      if (!check.defaultValue.IsBlank()) c += " DEFAULT " + SqlLiteral(check.defaultValue, f.type, dialect);
    }
    columns.push_back(std::move(c));
  }
  return Join(columns, ", ");
}

// The key is the leading fields of the table: keyFields = 2 means fields 1 and 2.
std::string SqlPrimaryKey(const engine::TableDesc& d) {
  if (d.keyFields == 0) return "";
  std::vector<int> key;
  for (int i = 1; i <= d.keyFields; ++i) key.push_back(i);
  return "PRIMARY KEY (" + FieldList(d, key) + ")";
}

// Minimum and maximum of a field share one clause, such as CHECK ("Qty" >= 1 AND "Qty" <= 10). A
// NULL still passes, as SQL refuses a row only when the condition is false; NOT NULL is left to
// SqlColumns.
std::vector<std::string> SqlChecks(const engine::TableDesc& d, SqlDialect dialect) {
  std::vector<std::string> out;
  for (const engine::ValidityCheck& check : d.checks) {
    // Guards the unchecked index on the next line against a check that names no existing field.
    if (check.field < 1 || check.field > int(d.fields.size())) continue;
    const engine::FieldDesc& f = d.fields[size_t(check.field - 1)];
    std::vector<std::string> terms;
    if (!check.min.IsBlank()) terms.push_back(SqlName(f.name) + " >= " + SqlLiteral(check.min, f.type, dialect));
    if (!check.max.IsBlank()) terms.push_back(SqlName(f.name) + " <= " + SqlLiteral(check.max, f.type, dialect));
    if (!terms.empty()) out.push_back("CHECK (" + Join(terms, " AND ") + ")");
  }
  return out;
}

std::vector<std::string> SqlForeignKeys(const ExportTable& table, const std::vector<ExportTable>& all) {
  std::vector<std::string> out;
  // Any rule other than cascade is written as RESTRICT.
  auto rule = [](engine::RiRule r) { return r == engine::RiRule::kCascade ? "CASCADE" : "RESTRICT"; };
  for (const engine::Link& l : table.desc().links) {
    if (l.role != engine::LinkRole::kDetail) continue;
    const ExportTable* master = nullptr;
    for (const ExportTable& t : all)
      if (engine::SameName(t.name + ".DB", l.otherTable) || engine::SameName(t.name, l.otherTable)) master = &t;
    if (!master) {
      std::cerr << "warning: " << table.name << ": the master " << l.otherTable << " of link "
                << (l.name.empty() ? "(unnamed)" : l.name) << " is not in the directory; no FOREIGN KEY for it\n";
      // A missing master costs only this constraint; the table and its records are still exported.
      continue;
    }
    std::string fk = l.name.empty() ? "" : "CONSTRAINT " + SqlName(table.name + "_" + l.name) + " ";
    // The two lists pair up by position: the first detail field refers to the first master field.
    fk += "FOREIGN KEY (" + FieldList(table.desc(), l.fields) + ") REFERENCES " + SqlName(master->name) + " (" +
          FieldList(master->desc(), l.otherFields) + ") ON UPDATE " + rule(l.update) + " ON DELETE " + rule(l.del);
    out.push_back(std::move(fk));
  }
  return out;
}

std::vector<std::string> SqlIndexes(const ExportTable& table, SqlDialect dialect) {
  std::vector<std::string> out;
  const engine::TableDesc& d = table.desc();
  for (const engine::IndexDesc& x : d.indexes) {
    std::vector<std::string> keys;
    for (int n : x.fields) {
      const engine::FieldDesc& f = d.fields.at(size_t(n - 1));
      std::string k = SqlName(f.name);
      // Only Alpha fields are folded. PostgreSQL does it by indexing the expression lower(name),
      // SQLite by a collation on the column; DESC has to follow either form.
      if (x.caseInsensitive && f.type == FieldType::kAlpha)
        k = dialect == SqlDialect::kPostgres ? "lower(" + k + ")" : k + " COLLATE NOCASE";
      if (x.descending) k += " DESC";
      keys.push_back(std::move(k));
    }
    // Index names are shared by a whole SQLite database or PostgreSQL schema, so the table's name
    // goes in front: index ByName of Orders becomes "Orders_ByName".
    out.push_back(std::string("CREATE ") + (x.unique ? "UNIQUE " : "") + "INDEX " +
                  SqlName(table.name + "_" + x.name) + " ON " + SqlName(table.name) + " (" + Join(keys, ", ") + ")");
  }
  return out;
}

}  // namespace tools
