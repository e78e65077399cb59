// The grammar of one column definition or table constraint of an extended CREATE TABLE
// statement, as a pattern tree of the unit qrvParser.
#pragma once

#include <memory>

#include "parser/qrvparser.h"

namespace qrvTablewright {

// Builds the tree rooted in COLUMNORCONSTRAINT: an alternatives group of a column
// definition, a primary-key, foreign-key, check and unique table constraint, tried in that
// order. The caller owns the root; the sub-patterns the builder copied from are freed
// before it returns. Each call builds a fresh tree.
std::unique_ptr<qrvParser::TQRVParser> BuildColumnOrConstraintGrammar();

}  // namespace qrvTablewright
