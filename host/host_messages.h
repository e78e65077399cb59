// Every message text of the host layer's core classes, one function per message.
#pragma once

#include <string>

namespace host::messages {

// The index is a long long so that negative values print as they are: -1 gives "List index out of
// bounds (-1)".
inline std::string ListIndexError(long long index) {
  return "List index out of bounds (" + std::to_string(index) + ")";
}
inline std::string DuplicateString() { return "String list does not allow duplicates"; }
inline std::string SortedListError() { return "Operation not allowed on sorted string list"; }
// The text goes between the quotes unchanged, without escaping or shortening; an empty one shows
// as a bare pair of quotes.
inline std::string InvalidFloat(const std::string& text) {
  return "'" + text + "' is not a valid floating point value";
}
inline std::string InvalidInteger(const std::string& text) {
  return "'" + text + "' is not a valid integer value";
}
// The file name is quoted exactly as passed in, so a relative path stays relative in the message.
inline std::string CannotOpenFile(const std::string& name) {
  return "Cannot open file \"" + name + "\"";
}
inline std::string CannotCreateFile(const std::string& name) {
  return "Cannot create file \"" + name + "\"";
}
inline std::string CannotReadFile(const std::string& name) {
  return "Cannot read file \"" + name + "\"";
}
inline std::string CannotWriteFile(const std::string& name) {
  return "Cannot write file \"" + name + "\"";
}
inline std::string DuplicateComponentName(const std::string& name) {
  return "A component named " + name + " already exists";
}

}  // namespace host::messages
