// The design of Paradox tables written back as a script that `tablewright exec --script`
// runs: one extended CREATE TABLE per table in the component's dialect, masters before
// their details, then CREATE INDEX statements for the secondary indexes the engine's own
// SQL builds. What neither can say is listed as warnings instead of being dropped.
#pragma once

#include <string>
#include <vector>

#include "engine/descriptor.h"

namespace tools {

// One thing the script does not say. kind names the feature ("type", "default", "bound",
// "picture", "lookup", "index", "link", "name", "level", "block size", "code page",
// "sort order", "password"); subject the field, index or link it concerns ("" for the
// table itself); text the reason and what the script builds instead.
struct SchemaWarning {
  std::string table;  // the table's file name ("Orders.DB")
  std::string kind;
  std::string subject;
  std::string text;
};

struct SchemaScript {
  std::string script;
  std::vector<SchemaWarning> warnings;
};

// One table as read from its directory: its file name and descriptor.
struct SchemaTable {
  std::string file;
  engine::TableDesc desc;
};

// The script for `tables` (in the order given where links allow). `others` are the
// masters of their links that the directory holds beside them: a link to one of them is
// written as it is, its master having to exist where the script runs.
SchemaScript BuildSchemaScript(const std::vector<SchemaTable>& tables, const std::vector<SchemaTable>& others);

// "warning: TABLE: KIND "SUBJECT": TEXT" (without the subject when it is empty).
std::string WarningLine(const SchemaWarning& w);

}  // namespace tools
