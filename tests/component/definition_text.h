// Test helpers: result lines in the parser's format, and the table definition of a
// component rendered as one line of text so cases can state it exactly.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "component/qrvtablewright.h"

namespace qrvTablewright::testing_support {

// A result line: the tag padded to 20 characters, "   :", the value.
inline std::string Line(const std::string& tag, const std::string& value) {
  std::string padded = tag;
  padded.resize(20, ' ');
  return padded + "   :" + value;
}

using Lines = std::vector<std::pair<std::string, std::string>>;

inline void Fill(TQRVStringList& list, const Lines& lines) {
  for (const auto& [tag, value] : lines) list.Add(Line(tag, value));
}

inline std::vector<std::string> Strings(const host::TStrings& strings) {
  std::vector<std::string> out;
  for (int i = 0; i < strings.Count(); ++i) out.push_back(strings[i]);
  return out;
}

// "name TYPE [nn] [pk] [default=x] [ref=name:table(column)] [min=x] [max=x]" per column,
// joined by "; ", then " | unique(a,b)" per constraint (" | key(a,b)" when Unique is
// false).
inline std::string Describe(const TQRVTablewright& component) {
  std::string out;
  for (const TQRVColumn* c : component.Columns()) {
    if (!out.empty()) out += "; ";
    out += c->Name + " " + c->DataType;
    if (c->NotNull) out += " nn";
    if (c->PrimaryKey) out += " pk";
    if (!c->DefaultValue.empty()) out += " default=" + c->DefaultValue;
    if (!c->RefTable.empty()) out += " ref=" + c->RefName + ":" + c->RefTable + "(" + c->RefColumn + ")";
    if (c->HasMinValue) out += " min=" + c->GetMinValueAsString();
    if (c->HasMaxValue) out += " max=" + c->GetMaxValueAsString();
  }
  for (const TQRVConstraint* k : component.Constraints()) {
    out += k->Unique ? " | unique(" : " | key(";
    for (int i = 0; i < k->Columns.Count(); ++i) out += (i ? "," : "") + k->Columns[i]->Name;
    out += ")";
  }
  return out;
}

}  // namespace qrvTablewright::testing_support
