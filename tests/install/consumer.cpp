// Builds a table with a rule through the component, writes through the table API, sees
// the rule refuse a record and reads back what was kept. Exit status 0 when all is as
// expected; prints what went wrong otherwise.
#include <cstdio>
#include <filesystem>
#include <string>

#include "component/qrvtablewright.h"
#include "engine/table.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer EMPTY-DIRECTORY\n");
    return 2;
  }
  const std::string dir = argv[1];
  try {
    qrvTablewright::TQRVTablewright query(nullptr);
    query.SetDatabaseName(dir);
    query.SQL().Add("CREATE TABLE Item (Id INTEGER NOT NULL PRIMARY KEY,");
    query.SQL().Add("  Qty SMALLINT CHECK (Qty > 0 AND Qty < 100), Name VARCHAR(20))");
    query.ExecSQL();

    engine::Database db(dir);
    auto table = db.OpenTable("Item", engine::ShareMode::kExclusive);
    table->Insert({int32_t{1}, int32_t{5}, std::string("bolt")});
    bool refused = false;
    try {
      table->Insert({int32_t{2}, int32_t{500}, std::string("nut")});
    } catch (const engine::EngineError& e) {
      refused = true;
      std::printf("refused: %s\n", std::string(e.message()).c_str());
    }
    int rows = 0;
    std::string name;
    for (auto c = table->Scan(); c->Valid(); c->Next()) {
      ++rows;
      name = c->Current()[2].AsString();
    }
    if (!refused || rows != 1 || name != "bolt") {
      std::fprintf(stderr, "unexpected: refused=%d rows=%d name=%s\n", refused, rows, name.c_str());
      return 1;
    }
    std::printf("ok: %d row, %s\n", rows, name.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
}
