// Every message text of the unit qrvTablewright, one function per message.
#pragma once

#include <string>

namespace qrvTablewright::messages {

// Table definition model.
inline std::string DuplicateColumn(const std::string& name) {
  // The name appears as the caller wrote it, although the comparison ignores ASCII case: adding
  // "ID" to a list that holds "id" raises this with ID.
  return "Duplicate column \"" + name + "\" in list.";
}
// Raised by TQRVColumns::ColumnByName; ColumnExists runs the same search and returns false
// instead.
inline std::string ColumnNotFound(const std::string& name) {
  return "Column \"" + name + "\" not found in list.";
}
// Also raised for a key made up only of blanks or control characters, since FindNext trims codes 0
// to 32 before it tests for an empty key.
inline std::string EmptyFindNextKey() { return "Do not pass empty \"value\" in findnext."; }

// Statement frame.
inline std::string CreateTableNotFound() { return "Parse error: unable to find \"CREATE TABLE\"."; }
inline std::string TableNameNotFound() { return "Parse error: unable to extract tablename."; }
inline std::string MissingClosingParenthesis() { return "Statement should end with \")\"."; }
// The figure in the text is the largest signed 32-bit value, written out by hand, so it doesn't
// follow a change of the limit.
inline std::string StatementTooLong() {
  return "Statement too long: the column list exceeds 2147483647 characters.";
}
// The fragment is appended whole and unquoted; how much of the statement is shown depends on the
// argument.
inline std::string UnmatchedItem(const std::string& textNear) {
  return "Error in create table statement. Found near : " + textNear;
}

// Parse-result processing.
inline std::string NoReferenceColumnFor(const std::string& column) {
  return "No reference-column for \"" + column + "\" available.";
}
inline std::string CheckUnknownColumn(const std::string& name) {
  return "In check : Unknown column \"" + name + "\".";
}
inline std::string PrimaryKeyUnknownColumn(const std::string& name) {
  return "In primary key table constraint: Unknown column \"" + name + "\".";
}
inline std::string PrimaryKeyAlreadyDefined(const std::string& name) {
  return "In primary key table constraint: column \"" + name +
         "\" already defined as a primary key.";
}
inline std::string UniqueUnknownColumn(const std::string& name) {
  return "In unique table constraint: Unknown column \"" + name + "\".";
}
// Differs from CheckUnknownColumn by the words "table constraint". The grammar accepts a check
// both inside a column definition and on its own, and the wording tells the two apart.
inline std::string CheckTableUnknownColumn(const std::string& name) {
  return "In check table constraint: Unknown column \"" + name + "\".";
}
inline std::string ForeignKeyWithoutReference(const std::string& column) {
  return "No reference column defined for foreign key \"" + column + "\".";
}
inline std::string ForeignKeyUnknownColumn(const std::string& name) {
  return "In foreign key table constraint: Unknown column \"" + name + "\".";
}
// A column has one RefColumn and one RefName, so it can belong to one link only.
inline std::string ForeignKeyAlreadyReferenced(const std::string& name) {
  return "In foreign key table constraint: column \"" + name + "\" already has a reference.";
}

// Table name.
inline std::string EmptyTableName() { return "No empty tablename allowed."; }
inline std::string TableNameFirstCharacter() {
  return "First character of tablename should be a char.";
}
// The character is turned into a string first; adding a char to a literal would move the pointer
// instead of joining text.
inline std::string TableNameCharacterNotAllowed(char character) {
  return "\"" + std::string(1, character) + "\" not allowed in tablename.";
}

// Component properties.
inline std::string NegativeTableLevel() { return "Tablelevel may not be less than zero."; }

// Validity checks and table level by restructure.
inline std::string MinValueNotAllowed(const std::string& column) {
  return "Minimumvalue not allowed for datatype on column \"" + column + "\".";
}
inline std::string MaxValueNotAllowed(const std::string& column) {
  return "Maximumvalue not allowed for datatype on column \"" + column + "\".";
}
inline std::string DefaultValueTooLong(const std::string& column) {
  return "Default value too long for column \"" + column + "\".";
}
// This text and the next two name no table, while the link messages below do, because a link
// involves two tables and the reader must know which one is meant.
inline std::string TableNotOpened() { return "Table is not opened"; }
inline std::string TableNotExclusive() { return "Table must be opened exclusively"; }
inline std::string TableNotParadox() { return "Table must be of type PARADOX"; }

// Referential integrity.
inline std::string MasterNotOpened(const std::string& table) {
  return "Master table: " + table + " is not opened";
}
inline std::string DetailNotOpened(const std::string& table) {
  return "Detail table: " + table + " is not opened";
}
// Serves master and detail alike; only the table name tells them apart.
inline std::string TableMustBeExclusive(const std::string& table) {
  return "Table: " + table + " must be opened exclusively";
}
inline std::string MasterTypeNotSupported(const std::string& table) {
  return "Master table: " + table + " must be a Paradox or dBASE table type";
}
inline std::string DetailTypeNotSupported(const std::string& table) {
  return "Detail table: " + table + " must be a Paradox or dBASE table type";
}
// AddRI reaches this after both types passed as supported, so it means one table is Paradox and
// the other dBASE.
inline std::string TableTypesDiffer() { return "Master and Detail tables must be of same type"; }
// Context lines after the engine's invalid-parameter text.
inline std::string LinkContext(const std::string& link) { return "Link: " + link; }
// CheckLinkFits puts the LinkContext line before this one, so the error reads: the engine's text,
// "Link: orders_t", then for 17 columns "A link holds at most 16 fields; this one has 17."
inline std::string LinkTooManyFields(int count) {
  return "A link holds at most 16 fields; this one has " + std::to_string(count) + ".";
}
inline std::string LinkNameTooLong() { return "A link name holds at most 31 characters."; }
// CopyName raises this for a text longer than its field less the closing zero, and also for a text
// of any length that contains a zero character.
inline std::string NameTooLong(const std::string& name) { return "Name too long: " + name; }
// Takes the list entry as text, so the message shows it unchanged; 65535 is still accepted, 65536
// leads here.
inline std::string FieldNumberOutOfRange(const std::string& text) {
  return "Field number out of range: " + text;
}

}  // namespace qrvTablewright::messages
