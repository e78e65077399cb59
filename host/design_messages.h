// Every message text of the host's design-time units: published-property information,
// streaming, the component palette and the package loader. One function per message.
#pragma once

#include <string>

namespace host::messages {

// Published properties.
inline std::string InvalidCast() { return "Invalid class typecast"; }
// Rejected value texts stand in single quotes in this group, while names of properties, classes
// and packages stand in double quotes.
inline std::string InvalidBoolean(const std::string& text) {
  return "'" + text + "' is not a valid boolean value";
}
inline std::string IntegerOutOfRange(const std::string& text) {
  return "'" + text + "' is out of the range of a 32-bit integer";
}
// The wording speaks of an event, so it fits a property that holds a handler and not other kinds
// without an ordinal value.
inline std::string NotAnOrdinalProperty(const std::string& name) {
  return "Property \"" + name + "\" is an event and has no value text";
}

// Streaming.
inline std::string ReadErrorAt(int line, const std::string& detail) {
  return "Error reading component, line " + std::to_string(line) + ": " + detail;
}
// This message and the four after it are fragments without a capital or a position, worded to
// follow the colon of ReadErrorAt.
inline std::string ExpectedObject() { return "\"object\" expected"; }
inline std::string ExpectedEnd() { return "\"end\" expected"; }
inline std::string TextAfterEnd() { return "text after \"end\""; }
inline std::string NestedObjectsNotSupported() { return "nested objects are not supported"; }
inline std::string ExpectedPropertyLine() { return "\"Name = value\" expected"; }
inline std::string ClassNotFound(const std::string& name) {
  return "Class \"" + name + "\" not found";
}
// The class comes first in the arguments but last in the text.
inline std::string PropertyNotFound(const std::string& className, const std::string& name) {
  return "Property \"" + name + "\" does not exist in class \"" + className + "\"";
}
inline std::string MethodNotFound(const std::string& name) {
  return "Method \"" + name + "\" not found";
}
inline std::string NoMethodResolver(const std::string& name) {
  return "Method \"" + name + "\" cannot be bound: the reader has no method resolver";
}
// Wraps the reason a value was refused and keeps its text whole, so what should be a finished
// message such as InvalidBoolean("x").
inline std::string ErrorReadingProperty(const std::string& property, const std::string& what) {
  return "Error reading property \"" + property + "\": " + what;
}
// Joins the two names with a dot, so ("Button1", "OnClick") reads: Cannot write Button1.OnClick:
// its handler has no method name.
inline std::string HandlerWithoutMethodName(const std::string& component,
                                            const std::string& property) {
  return "Cannot write " + component + "." + property +
         ": its handler has no method name";
}

// Palette.
inline std::string ClassAlreadyRegistered(const std::string& name) {
  return "A class named \"" + name + "\" is already registered";
}
inline std::string NilComponentClass(const std::string& page) {
  return "RegisterComponents was given no class for page \"" + page + "\"";
}

// Package loader.
inline std::string UnsupportedHostVersion(int version) {
  return "Host version " + std::to_string(version) + " is not supported (3 or 4)";
}
// Messages about reading or opening the file identify the package by path; most of those after
// them use the package name.
inline std::string CannotReadPackage(const std::string& path, const std::string& why) {
  return "Cannot read package \"" + path + "\": " + why;
}
inline std::string NotAPackage(const std::string& path) {
  return "\"" + path + "\" is not a package: it holds no package information";
}
inline std::string BadPackageInfo(const std::string& path, const std::string& why) {
  return "Package \"" + path + "\" has invalid package information: " + why;
}
inline std::string PackageAlreadyLoaded(const std::string& name) {
  return "Package \"" + name + "\" is already loaded";
}
// Three of the four arguments are strings, so mind the order: ("P", "A", 4, "B") gives: Package
// "P" requires A, but this version 4 host provides B.
inline std::string PackageForOtherHost(const std::string& name, const std::string& required,
                                       int version, const std::string& provided) {
  return "Package \"" + name + "\" requires " + required + ", but this version " +
         std::to_string(version) + " host provides " + provided;
}
inline std::string PackageDesignOnly(const std::string& name) {
  return "Package \"" + name + "\" is a design-time package and cannot be loaded at run time";
}
inline std::string PackageRunOnly(const std::string& name) {
  return "Package \"" + name + "\" is a run-time package and cannot be installed at design time";
}
inline std::string CannotLoadPackage(const std::string& path, const std::string& why) {
  return "Cannot load package \"" + path + "\": " + why;
}
// A lower-case fragment that can stand as the why of CannotLoadPackage when no cause is available.
inline std::string UnknownReason() { return "unknown reason"; }
inline std::string MissingPackageExport(const std::string& name, const std::string& exportName) {
  return "Package \"" + name + "\" does not export " + exportName;
}
inline std::string PackageInfoMismatch(const std::string& name) {
  return "Package \"" + name +
         "\" returns package information that differs from the one in its file";
}
inline std::string ModuleNotRegistered(const std::string& name) {
  return "Package \"" + name + "\" did not register its module on load";
}
inline std::string PackageInitializationFailed(const std::string& name) {
  return "Initialization of package \"" + name + "\" failed";
}
// Here the unit comes before the package name, unlike the neighbouring messages, which start with
// the package.
inline std::string UnitRegisterFailed(const std::string& unit, const std::string& name,
                                      const std::string& what) {
  return "Register of unit " + unit + " in package \"" + name + "\" failed: " + what;
}

// Package information (the detail of BadPackageInfo).
inline std::string NotElf() { return "not an ELF file"; }
inline std::string UnsupportedElf() { return "not a 64-bit little-endian ELF file"; }
inline std::string TruncatedElf() { return "truncated or damaged ELF file"; }
inline std::string BadInfoHeader() { return "unknown package information format"; }
inline std::string BadInfoLine(int line) {
  return "line " + std::to_string(line) + " is not \"Key=value\"";
}
inline std::string DuplicateInfoKey(const std::string& key) {
  return "duplicate key \"" + key + "\"";
}
inline std::string UnknownInfoKey(const std::string& key) {
  return "unknown key \"" + key + "\"";
}
inline std::string MissingInfoKey(const std::string& key) {
  return "missing key \"" + key + "\"";
}
// The key is the first argument but the value is printed first: ("Kind", "x") gives: invalid value
// "x" of "Kind".
inline std::string BadInfoValue(const std::string& key, const std::string& value) {
  return "invalid value \"" + value + "\" of \"" + key + "\"";
}
inline std::string BadVersionNumber(const std::string& text) {
  return "invalid version number \"" + text + "\"";
}

}  // namespace host::messages
