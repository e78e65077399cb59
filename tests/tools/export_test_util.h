// What the export tests share: the tool run as a program, and the demo's order tables
// (demo/examples/5_*.sql) built by `tablewright exec` and filled with a few records of
// every kind of field.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "engine/table.h"
#include "tests/common/dir_files.h"
#include "tests/common/scratch_dir.h"

namespace twtest {

inline void Spill(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct Ran {
  int status = -1;
  std::string out, err;
};

// The tool with `args` (each quoted by the caller where needed), its output kept in
// `scratch` while it runs.
inline Ran Tool(const ScratchDir& scratch, const std::string& args) {
  const std::string out = scratch.File("out.txt"), err = scratch.File("err.txt");
  int rc = std::system((std::string(TABLEWRIGHT) + " " + args + " >" + out + " 2>" + err + " </dev/null").c_str());
  Ran r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = FileBytes(out);
  r.err = FileBytes(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return r;
}

// Customer, Product, Orders and OrderRow of the demo with 7 records (2, 1, 2, 2).
inline void MakeDemoTables(const std::string& dir) {
  std::filesystem::create_directory(dir);
  const std::string examples = std::string(TW_SOURCE_DIR) + "/demo/examples/";
  std::string command = std::string(TABLEWRIGHT) + " exec --script --dir " + dir;
  for (const char* f : {"5_0.sql", "5_1.sql", "5_2.sql", "5_3.sql"}) command += " " + examples + f;
  if (std::system((command + " >/dev/null").c_str()) != 0) throw std::runtime_error("cannot build " + dir);
  using engine::Value;
  engine::Database db(dir);
  auto customer = db.OpenTable("Customer");
  customer->Insert({int32_t(1), "Zürich AG", engine::Date::FromYmd(2020, 1, 2), 250.5, "line 1\nline \"2\""});
  customer->Insert({int32_t(2), "O'Neil", Value(), 100.0, Value()});
  db.OpenTable("Product")->Insert({"P1", "Bolt", 1.25, engine::Bytes{0x01, 0x02, 0xFF}, "formatted",
                                   engine::Bytes{0x00, 0xFF, 0x10}, engine::Bytes{0x89, 0x50, 0x4E, 0x47}});
  auto orders = db.OpenTable("Orders");
  orders->Insert({int32_t(10), int32_t(1), engine::Date::FromYmd(2021, 3, 4), engine::Time{(10 * 3600 + 11 * 60 + 12) * 1000 + 250},
                  true, 12.5});
  orders->Insert({int32_t(11), int32_t(2), Value(), Value(), false, 0.0});
  auto rows = db.OpenTable("OrderRow");
  rows->Insert({int32_t(10), int32_t(1), "P1", int32_t(3), 0.5});
  rows->Insert({int32_t(11), int32_t(1), "P1", int32_t(1), Value()});
}

// M (K key) and its detail D (ID key, MK linked to M with a cascading update), two
// records each; `beforeRecords` runs once both are made, still empty.
inline void MakeCascadeTables(const std::string& dir, const std::function<void()>& beforeRecords = {}) {
  using engine::FieldType;
  std::filesystem::create_directory(dir);
  engine::Database db(dir);
  engine::TableDesc m;
  m.name = "M";
  m.fields = {{"K", FieldType::kLong, 0}};
  m.keyFields = 1;
  db.CreateTable(m);
  engine::TableDesc d;
  d.name = "D";
  d.fields = {{"ID", FieldType::kLong, 0}, {"MK", FieldType::kLong, 0}};
  d.keyFields = 1;
  d.indexes = {engine::IndexDesc{"MK", {2}}};
  db.CreateTable(d);
  engine::RestructureOp op;
  op.addLinks = {engine::Link{"DM", engine::LinkRole::kDetail, "M.DB", {2}, {1}, engine::RiRule::kCascade,
                              engine::RiRule::kRestrict, "MK"}};
  db.Restructure("D", op);
  if (beforeRecords) beforeRecords();
  auto master = db.OpenTable("M");
  master->Insert({int32_t(1)});
  master->Insert({int32_t(2)});
  auto detail = db.OpenTable("D");
  detail->Insert({int32_t(1), int32_t(1)});
  detail->Insert({int32_t(2), int32_t(2)});
}

}  // namespace twtest
