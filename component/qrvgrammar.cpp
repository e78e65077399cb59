/*
 * Assembles, node by node, the pattern tree for one column definition or table constraint. Small
 * helpers create groups and append keyword, character-class or sub-group children; the builder
 * then works from the leaves up: names, table constraints, checks, data types, column clauses,
 * root. A block needed in several places is copied for its earlier uses, and its last use hands
 * over the block itself, leaving the variable null. So statement order matters: a Copy has to run
 * before the Take or std::move of the same block.
 */
#include "component/qrvgrammar.h"

#include <cstdint>
#include <string>

namespace qrvTablewright {

namespace {

using qrvParser::TQRVMatchType;
using qrvParser::TQRVOperator;
using qrvParser::TQRVParser;
using Block = std::unique_ptr<TQRVParser>;

using qrvParser::mtAllChars;
using qrvParser::mtDigit;
using qrvParser::mtMixed;
using qrvParser::mtNone;
using qrvParser::mtObjectName;
using qrvParser::mtSpaces;
using qrvParser::operAnd;
using qrvParser::operOr;

// A group node: fields set directly, then named.
Block NewGroup(TQRVOperator op, bool optional, std::int32_t repeatCount,
               const std::string& name = {}) {
  auto block = std::make_unique<TQRVParser>();
  block->Operator = op;
  block->Optional = optional;
  // A count of 0 sets no upper limit; together with Optional it means zero or more, as Blanks uses
  // it.
  block->RepeatCount = repeatCount;
  block->SetParserName(name);
  return block;
}

// Leaf shorthands. Unless stated, a leaf is required, repeats once, is case-sensitive
// and unnamed.
void Keyword(TQRVParser& group, const std::string& text, bool ci = false, bool optional = false,
             std::int32_t repeatCount = 1, const std::string& name = {}) {
  group.AddToList(name, operAnd, optional, repeatCount, text, mtNone, ci);
}

// The counterpart of Keyword: the text stays empty and the character class decides what matches,
// so case sensitivity plays no part.
void Class(TQRVParser& group, TQRVMatchType type, bool optional = false,
           std::int32_t repeatCount = 1) {
  group.AddToList("", operAnd, optional, repeatCount, "", type, false);
}

// Zero or more spaces.
void Blanks(TQRVParser& group) { Class(group, mtSpaces, true, 0); }

// The source stays with its owner and can be used again, since AddParser copies the subtree.
void Copy(TQRVParser& group, const Block& source) { group.AddParser(source.get()); }

// The last copy of a block takes the block itself. A copy of a finished block that is freed
// right afterwards cannot be told from the block: AddParser copies every field unchanged
// (names are already padded and upper-cased, case-insensitive keywords upper-cased), so
// this saves copying whole subtrees again at every level of the tree.
void Take(TQRVParser& group, Block&& source) {
  // Add comes before release: if Add throws, source still owns the block and frees it. Afterwards
  // source is null, so it can't be copied or taken again.
  group.Parsers.Add(source.get());
  source.release();
}

// A named name block whose only child is a copy of Identifier.
Block ColumnName(const std::string& name, const Block& identifier) {
  Block block = NewGroup(operAnd, false, 1, name);
  Copy(*block, identifier);
  return block;
}

// Chosen by std::move at the call: the identifier itself becomes the child, which suits only the
// last name block built from it.
Block ColumnName(const std::string& name, Block&& identifier) {
  Block block = NewGroup(operAnd, false, 1, name);
  Take(*block, std::move(identifier));
  return block;
}

// The repeatable ", name" continuation of a column list.
Block MoreColumns(const Block& column) {
  // Optional, so a list of one name passes without it. In "a, b ,c" the caller's own column block
  // takes a, the first round here takes ", b " and the second ",c". The blanks at the end of a
  // round cover the space before the next comma or the closing parenthesis.
  Block block = NewGroup(operAnd, true, 0);
  Blanks(*block);
  Keyword(*block, ",");
  Blanks(*block);
  Copy(*block, column);
  Blanks(*block);
  return block;
}

// VARCHAR(n), CHARACTER(n), BYTES(n).
Block SizedType(const std::string& keyword) {
  Block block = NewGroup(operAnd, false, 1);
  Blanks(*block);
  Keyword(*block, keyword, true);
  Blanks(*block);
  Keyword(*block, "(");
  Blanks(*block);
  // A required class without an upper limit: at least one digit, as the 20 in "VARCHAR ( 20 )".
  Class(*block, mtDigit, false, 0);
  Blanks(*block);
  Keyword(*block, ")");
  return block;
}

// BLOB(k) for one fixed k.
Block BlobType(const std::string& kind) {
  Block block = NewGroup(operAnd, false, 1);
  Blanks(*block);
  Keyword(*block, "BLOB", true);
  Blanks(*block);
  Keyword(*block, "(");
  Blanks(*block);
  // The kind is matched as literal text, not as a number, which is why each permitted kind needs a
  // block of its own.
  Keyword(*block, kind);
  Blanks(*block);
  Keyword(*block, ")");
  return block;
}

// FLOAT(p,s), NUMERIC(p,s).
Block ScaledType(const std::string& keyword) {
  Block block = NewGroup(operAnd, false, 1);
  Blanks(*block);
  Keyword(*block, keyword, true);
  Blanks(*block);
  Keyword(*block, "(");
  Blanks(*block);
  Class(*block, mtDigit, false, 0);
  Blanks(*block);
  Keyword(*block, ",", false, false, 0);
  Blanks(*block);
  // Precision and scale are both required, so "FLOAT(8,2)" fits the pattern and "FLOAT(8)"
  // doesn't.
  Class(*block, mtDigit, false, 0);
  Blanks(*block);
  Keyword(*block, ")");
  return block;
}

// MINVALUE / MAXVALUE: one or more digits.
Block Bound(const std::string& name) {
  // The name sits on the group, so the digits of both leaves belong to one value: for 100 the
  // first leaf takes 1 and the second 00.
  Block block = NewGroup(operAnd, false, 1, name);
  Class(*block, mtDigit);
  Class(*block, mtDigit, true, 0);
  return block;
}

// "<" or ">" followed by a bound.
Block Comparison(const std::string& symbol, Block&& bound) {
  Block block = NewGroup(operAnd, false, 1);
  Blanks(*block);
  Keyword(*block, symbol, true);
  Blanks(*block);
  Take(*block, std::move(bound));
  return block;
}

// REFERENCENAME / REFERENCES: a letter followed by printable non-blank characters.
Block ReferenceTarget(bool optional, const std::string& name) {
  // An opening parenthesis is printable and non-blank too, so a blank after the name is what
  // clearly separates it from a column list.
  Block block = NewGroup(operAnd, optional, 1, name);
  Class(*block, mtMixed);
  Class(*block, mtAllChars, true, 0);
  return block;
}

// UNIQUE (...) and CHECK (...): a repeatable optional sequence of blanks, the keyword,
// blanks, "(", blanks, a column, blanks, what follows it, blanks, ")".
Block KeywordParentheses(const std::string& keyword, Block&& column, Block&& rest) {
  // The rest differs by keyword. In "UNIQUE (a, b)" the column is a and the rest is ", b"; in
  // "CHECK (x > 5)" the column is x and the rest is the condition "> 5".
  Block block = NewGroup(operAnd, true, 0);
  Blanks(*block);
  Keyword(*block, keyword, true);
  Blanks(*block);
  Keyword(*block, "(");
  Blanks(*block);
  Take(*block, std::move(column));
  Blanks(*block);
  Take(*block, std::move(rest));
  Blanks(*block);
  Keyword(*block, ")");
  return block;
}

}  // namespace

// The sections follow their dependencies: the bounds must exist before the check condition, that
// before checkConstraint, and checkConstraint before columnConstraints, which copies it as the
// column-level check.
std::unique_ptr<qrvParser::TQRVParser> BuildColumnOrConstraintGrammar() {
  // Names and name lists.
  Block nameTail = NewGroup(operAnd, true, 1);
  Class(*nameTail, mtObjectName);

  // The tail is an optional group, so a one-letter name such as x matches through its first
  // character alone.
  Block identifier = NewGroup(operAnd, false, 1);
  Class(*identifier, mtMixed);
  Take(*identifier, std::move(nameTail));

  // The link name may be left out, the referenced table may not. For a link without a name,
  // CreateForeignKeyConstraints forms one from the two table names.
  Block referenceName = ReferenceTarget(true, "REFERENCENAME");
  Block references = ReferenceTarget(false, "REFERENCES");

  // These blocks accept the same text; only their names tell which role a matched column plays.
  // Adding another one means placing it above checkColumn, which consumes identifier.
  Block normalColumn = ColumnName("NORMALCOLUMN", identifier);
  Block pkColumn = ColumnName("PKCOLUMN", identifier);
  Block refColumn = ColumnName("REFCOLUMN", identifier);
  Block fkColumn = ColumnName("FKCOLUMN", identifier);
  Block uniqueColumn = ColumnName("UNIQUECOLUMN", identifier);
  Block checkColumn = ColumnName("CHECKCOLUMN", std::move(identifier));

  Block morePkColumns = MoreColumns(pkColumn);
  Block moreRefColumns = MoreColumns(refColumn);
  Block moreFkColumns = MoreColumns(fkColumn);
  Block moreUniqueColumns = MoreColumns(uniqueColumn);

  // Table constraints.
  Block primaryKeyConstraint = NewGroup(operAnd, true, 0);
  Blanks(*primaryKeyConstraint);
  // The keyword includes its trailing space, so "PRIMARY KEY (a)" fits and "PRIMARY KEY(a)"
  // doesn't; the optional leaf below takes further spaces. FOREIGN KEY has no such space and may
  // touch its parenthesis.
  Keyword(*primaryKeyConstraint, "PRIMARY KEY ", true);
  Keyword(*primaryKeyConstraint, " ", false, true, 0);
  Keyword(*primaryKeyConstraint, "(");
  Blanks(*primaryKeyConstraint);
  Take(*primaryKeyConstraint, std::move(pkColumn));
  Blanks(*primaryKeyConstraint);
  // No blanks are needed after this: the continuation ends with its own, and without a
  // continuation the blanks above have already taken them.
  Take(*primaryKeyConstraint, std::move(morePkColumns));
  Keyword(*primaryKeyConstraint, ")");

  // In "FOREIGN KEY fk1 (a, b) REFERENCES t (c, d)", fk1 is REFERENCENAME, a and b are FKCOLUMN, t
  // is REFERENCES, and c and d are REFCOLUMN. The pattern doesn't compare the lengths of the two
  // lists.
  Block foreignKeyConstraint = NewGroup(operAnd, true, 0);
  Blanks(*foreignKeyConstraint);
  Keyword(*foreignKeyConstraint, "FOREIGN KEY", true);
  Blanks(*foreignKeyConstraint);
  Copy(*foreignKeyConstraint, referenceName);
  Blanks(*foreignKeyConstraint);
  Keyword(*foreignKeyConstraint, "(");
  Blanks(*foreignKeyConstraint);
  Take(*foreignKeyConstraint, std::move(fkColumn));
  Blanks(*foreignKeyConstraint);
  Take(*foreignKeyConstraint, std::move(moreFkColumns));
  Keyword(*foreignKeyConstraint, ")");
  Blanks(*foreignKeyConstraint);
  Keyword(*foreignKeyConstraint, "REFERENCES ", true, false, 0);
  Blanks(*foreignKeyConstraint);
  // Copied, as is refColumn below, because the column-level reference further down takes the
  // originals.
  Copy(*foreignKeyConstraint, references);
  Blanks(*foreignKeyConstraint);
  Keyword(*foreignKeyConstraint, "(");
  Blanks(*foreignKeyConstraint);
  Copy(*foreignKeyConstraint, refColumn);
  Blanks(*foreignKeyConstraint);
  Take(*foreignKeyConstraint, std::move(moreRefColumns));
  Keyword(*foreignKeyConstraint, ")");

  Block uniqueConstraint =
      KeywordParentheses("UNIQUE", std::move(uniqueColumn), std::move(moreUniqueColumns));

  // Check clauses.
  Block minValue = Bound("MINVALUE");
  Block maxValue = Bound("MAXVALUE");
  Block lowerBound = Comparison(">", std::move(minValue));
  Block upperBound = Comparison("<", std::move(maxValue));

  Block singleBound = NewGroup(operOr, false, 1);
  Blanks(*singleBound);
  Copy(*singleBound, lowerBound);
  Copy(*singleBound, upperBound);

  // For "CHECK (x > 5 AND x < 10)" the first x is matched outside this block; here "> 5" gives
  // MINVALUE, the second x is another CHECKCOLUMN, and "< 10" gives MAXVALUE. The lower bound has
  // to come first.
  Block boundRange = NewGroup(operAnd, false, 1);
  Take(*boundRange, std::move(lowerBound));
  Blanks(*boundRange);
  Keyword(*boundRange, "AND", true);
  Blanks(*boundRange);
  Copy(*boundRange, checkColumn);
  Blanks(*boundRange);
  Take(*boundRange, std::move(upperBound));

  // The range is tried first because it begins like a single bound. The other way round, "> 5"
  // would satisfy the group and leave "AND x < 10" where the closing parenthesis is expected.
  Block checkCondition = NewGroup(operOr, false, 1);
  Take(*checkCondition, std::move(boundRange));
  Take(*checkCondition, std::move(singleBound));

  Block checkConstraint =
      KeywordParentheses("CHECK", std::move(checkColumn), std::move(checkCondition));

  // Data types.
  Block varcharType = SizedType("VARCHAR");
  Block characterType = SizedType("CHARACTER");
  Block bytesType = SizedType("BYTES");
  Block blobType1 = BlobType("1");
  Block blobType2 = BlobType("2");
  Block blobType3 = BlobType("3");
  Block blobType4 = BlobType("4");
  Block blobType5 = BlobType("5");
  Block floatType = ScaledType("FLOAT");
  Block numericType = ScaledType("NUMERIC");

  // Column clauses.
  Block quotedDefault = NewGroup(operAnd, false, 1);
  Keyword(*quotedDefault, "\"");
  Blanks(*quotedDefault);
  Class(*quotedDefault, mtAllChars, false, 0);
  Blanks(*quotedDefault);
  Keyword(*quotedDefault, "\"");

  Block numericDefault = NewGroup(operAnd, false, 1);
  Class(*numericDefault, mtDigit, false, 0);

  // The name is on the alternatives group, so a quoted text and a bare number are both found as
  // DEFAULTVALUE.
  Block defaultValue = NewGroup(operOr, false, 1, "DEFAULTVALUE");
  Take(*defaultValue, std::move(quotedDefault));
  Take(*defaultValue, std::move(numericDefault));

  Block defaultClause = NewGroup(operAnd, true, 1);
  Keyword(*defaultClause, "DEFAULT ", true);
  Blanks(*defaultClause);
  Take(*defaultClause, std::move(defaultValue));

  Block nullClause = NewGroup(operOr, true, 1);
  // Only NOT NULL has a name. A plain NULL is accepted but leaves no named match, as it states no
  // constraint.
  Keyword(*nullClause, "NOT NULL", true, false, 1, "NULLCONSTRAINT");
  Keyword(*nullClause, "NULL", true);

  Block uniqueClause = NewGroup(operAnd, true, 1);
  Keyword(*uniqueClause, "UNIQUE", true, false, 1, "UNIQUECONSTRAINT");

  // The column-level form has no list of its own key columns, as the column being defined is the
  // key, and it names exactly one REFCOLUMN.
  Block columnReference = NewGroup(operAnd, true, 1);
  Keyword(*columnReference, "FOREIGN KEY ", true);
  Blanks(*columnReference);
  Take(*columnReference, std::move(referenceName));
  Blanks(*columnReference);
  Keyword(*columnReference, "REFERENCES ", true);
  Blanks(*columnReference);
  Take(*columnReference, std::move(references));
  Blanks(*columnReference);
  Keyword(*columnReference, "(");
  Blanks(*columnReference);
  Take(*columnReference, std::move(refColumn));
  Blanks(*columnReference);
  Keyword(*columnReference, ")");

  Block primaryKeyClause = NewGroup(operAnd, true, 1);
  Keyword(*primaryKeyClause, "PRIMARY KEY", true, false, 1, "PRIMARY KEY");

  // The whole group repeats, which allows clauses in any order and supplies the blanks between
  // them. In "NOT NULL UNIQUE" the first round takes NOT NULL; the next begins with the space and
  // takes UNIQUE.
  Block columnConstraints = NewGroup(operAnd, true, 0);
  Blanks(*columnConstraints);
  Take(*columnConstraints, std::move(nullClause));
  Take(*columnConstraints, std::move(uniqueClause));
  Take(*columnConstraints, std::move(columnReference));
  Take(*columnConstraints, std::move(defaultClause));
  Take(*columnConstraints, std::move(primaryKeyClause));
  Copy(*columnConstraints, checkConstraint);

  // Column and root.
  Block dataType = NewGroup(operOr, false, 1, "DATATYPE");
  // TIMESTAMP must stay ahead of TIME: alternatives are tried in order, and TIME would match the
  // first four letters and leave STAMP behind.
  for (const char* name :
       {"INTEGER", "SMALLINT", "DATE", "BOOLEAN", "TIMESTAMP", "TIME", "MONEY", "AUTOINC"})
    Keyword(*dataType, name, true);
  // The list holds pointers because a Block can't be copied into an initializer list.
  for (Block* type : {&varcharType, &characterType, &bytesType, &floatType, &numericType,
                      &blobType1, &blobType2, &blobType3, &blobType4, &blobType5})
    Take(*dataType, std::move(*type));

  Block column = NewGroup(operAnd, false, 1, "COLUMN");
  Take(*column, std::move(normalColumn));
  Blanks(*column);
  Take(*column, std::move(dataType));
  Blanks(*column);
  Take(*column, std::move(columnConstraints));
  Blanks(*column);

  // The column can come first although a constraint also starts with a word: in "PRIMARY KEY (a)"
  // PRIMARY could be a name, but KEY is no data type, so the next alternative gets its turn.
  Block root = NewGroup(operOr, false, 1, "COLUMNORCONSTRAINT");
  Take(*root, std::move(column));
  Take(*root, std::move(primaryKeyConstraint));
  Take(*root, std::move(foreignKeyConstraint));
  Take(*root, std::move(checkConstraint));
  Take(*root, std::move(uniqueConstraint));
  return root;  // every other block is freed here
}

}  // namespace qrvTablewright
