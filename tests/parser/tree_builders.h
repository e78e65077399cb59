// Small pattern trees for the parser tests, built through the node's own operations.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "parser/qrvparser.h"

namespace qrvTest {

using qrvParser::TQRVParser;
using Node = std::unique_ptr<TQRVParser>;

// A group: fields set directly, then named, then each part copied in.
inline Node Group(qrvParser::TQRVOperator op, bool optional, int repeatCount,
                  const std::string& name, std::initializer_list<const TQRVParser*> parts,
                  bool caseInsensitive = false) {
  auto node = std::make_unique<TQRVParser>();
  node->Operator = op;
  node->Optional = optional;
  node->RepeatCount = repeatCount;
  node->CaseInsensitive = caseInsensitive;
  node->SetParserName(name);
  for (const TQRVParser* part : parts) node->AddParser(part);
  return node;
}

inline Node Seq(const std::string& name, std::initializer_list<const TQRVParser*> parts,
                bool optional = false, int repeatCount = 1) {
  return Group(qrvParser::operAnd, optional, repeatCount, name, parts);
}

inline Node Alt(const std::string& name, std::initializer_list<const TQRVParser*> parts,
                bool optional = false, int repeatCount = 1) {
  return Group(qrvParser::operOr, optional, repeatCount, name, parts);
}

// A leaf made by AddToList on a scratch parent, then detached.
inline Node Leaf(const std::string& name, bool optional, int repeatCount, const std::string& match,
                 qrvParser::TQRVMatchType type, bool caseInsensitive) {
  TQRVParser parent;
  parent.AddToList(name, qrvParser::operAnd, optional, repeatCount == 0 ? 0 : 1, match, type,
                   caseInsensitive);
  Node leaf(parent.Parsers.Items(0));
  parent.Parsers.Clear();
  return leaf;
}

inline Node Kw(const std::string& text, bool ci = false, bool optional = false,
               const std::string& name = {}) {
  return Leaf(name, optional, 1, text, qrvParser::mtNone, ci);
}

inline Node Cls(qrvParser::TQRVMatchType type, bool optional = false, const std::string& name = {},
                int repeatCount = 1) {
  return Leaf(name, optional, repeatCount, "", type, false);
}

inline Node Blanks() { return Cls(qrvParser::mtSpaces, true, {}, 0); }

// A line as the matcher writes it: the tag padded to 20, "   :", the value.
inline std::string L(const std::string& tag, const std::string& value) {
  std::string name = tag;
  name.resize(20, ' ');
  return name + "   :" + value;
}

inline std::vector<std::string> Lines(const host::TStringList& list) {
  return std::vector<std::string>(list.begin(), list.end());
}

}  // namespace qrvTest
