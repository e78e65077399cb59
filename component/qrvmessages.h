// Every message text of the unit qrvTablewright, one function per message.
#pragma once

#include <string>

namespace qrvTablewright::messages {

// Table definition model.
inline std::string DuplicateColumn(const std::string& name) {
  return "Duplicate column \"" + name + "\" in list.";
}
inline std::string ColumnNotFound(const std::string& name) {
  return "Column \"" + name + "\" not found in list.";
}
inline std::string EmptyFindNextKey() { return "Do not pass empty \"value\" in findnext."; }

// Statement frame.
inline std::string CreateTableNotFound() { return "Parse error: unable to find \"CREATE TABLE\"."; }
inline std::string TableNameNotFound() { return "Parse error: unable to extract tablename."; }
inline std::string MissingClosingParenthesis() { return "Statement should end with \")\"."; }
inline std::string StatementTooLong() {
  return "Statement too long: the column list exceeds 2147483647 characters.";
}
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
inline std::string CheckTableUnknownColumn(const std::string& name) {
  return "In check table constraint: Unknown column \"" + name + "\".";
}
inline std::string ForeignKeyWithoutReference(const std::string& column) {
  return "No reference column defined for foreign key \"" + column + "\".";
}
inline std::string ForeignKeyUnknownColumn(const std::string& name) {
  return "In foreign key table constraint: Unknown column \"" + name + "\".";
}
inline std::string ForeignKeyAlreadyReferenced(const std::string& name) {
  return "In foreign key table constraint: column \"" + name + "\" already has a reference.";
}

// Table name.
inline std::string EmptyTableName() { return "No empty tablename allowed."; }
inline std::string TableNameFirstCharacter() {
  return "First character of tablename should be a char.";
}
inline std::string TableNameCharacterNotAllowed(char character) {
  return "\"" + std::string(1, character) + "\" not allowed in tablename.";
}

// Component properties.
inline std::string NegativeTableLevel() { return "Tablelevel may not be less than zero."; }

}  // namespace qrvTablewright::messages
