// The package-information table of a package library and its description text.
//
// A package library carries its description twice: as text in the ELF section
// kPackageInfoSection, so that a loader can read and check it from the file before any
// of the library's code runs, and through the export GetPackageInfoTable, which also
// returns the unit initialization table. The description text:
//
//   Tablewright package 1
//   Name=QrvLib4
//   Requires=VCLDB40,vcl40
//   Contains=QrvLib4,qrvParser,qrvTablewright,qrvRegister,SysInit
//   Usage=NeverBuild                  (any of DesignOnly, RunOnly, NeverBuild)
//   UnitAliases=WinTypes=Windows;...
//   FileVersion=1.0.0.0               (this and the keys below only with a version block)
//   ProductVersion=1.0.0.0
//   Language=1033
//   CodePage=1252
//   Text.CompanyName=                 (one Text.<key> line per text field of the block)
//
// Keys other than Text.* appear once; lists are separated by commas.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host {

inline constexpr char kPackageInfoSection[] = "twpkginfo";
inline constexpr char kPackageInfoHeader[] = "Tablewright package 1";
inline constexpr std::uint32_t kPackageInfoMagic = 0x4B505754;  // "TWPK"

extern "C" {
// One (initialization, finalization) pair of the unit initialization table.
struct TPackageUnitEntry {
  void (*Initialization)();
  void (*Finalization)();
};
// What GetPackageInfoTable returns; lives as long as the library is loaded.
struct TPackageInfoTable {
  std::uint32_t Magic;         // kPackageInfoMagic
  std::uint32_t UnitCount;
  const TPackageUnitEntry* Units;  // initialization order
  const char* Description;     // the same text as the file's package-information section
};
// The package's exports, looked up by these names.
using TGetPackageInfoTable = const TPackageInfoTable* (*)();
using TPackageInitialize = int (*)();  // 0 when every part ran
using TPackageFinalize = int (*)();
}

inline constexpr char kGetPackageInfoTableExport[] = "GetPackageInfoTable";
inline constexpr char kInitializeExport[] = "Initialize";
inline constexpr char kFinalizeExport[] = "Finalize";

// Usage flags of a package.
enum TPackageUsage : unsigned {
  puDesignOnly = 1,  // loaded only by the design environment
  puRunOnly = 2,     // never installed in the design environment
  puNeverBuild = 4,  // never rebuilt implicitly by the design environment
};

// The version block of a package library.
struct TPackageVersion {
  std::array<std::uint16_t, 4> FileVersion{};
  std::array<std::uint16_t, 4> ProductVersion{};
  std::uint16_t Language = 0;  // 1033: U.S. English
  std::uint16_t CodePage = 0;  // 1252: Windows Latin 1
  std::vector<std::pair<std::string, std::string>> Texts;  // in file order
};

// A parsed description.
struct TPackageDescription {
  std::string Name;
  std::vector<std::string> Requires;
  std::vector<std::string> Contains;
  unsigned Usage = 0;  // TPackageUsage flags
  std::string UnitAliases;
  std::optional<TPackageVersion> Version;
};

// Parses a description text (up to its first NUL byte). Throws EPackageError with the
// fault (messages::BadInfoLine and friends) on anything that is not a description.
TPackageDescription ParsePackageDescription(std::string_view Text);
// "1.0.0.0".
std::string VersionText(const std::array<std::uint16_t, 4>& Version);

// The contents of the section named Name of the ELF file image Image, or nullopt when
// the file has no such section. Throws EPackageError (messages::NotElf, UnsupportedElf,
// TruncatedElf) when Image is not a well-formed 64-bit little-endian ELF file; never
// reads outside Image.
std::optional<std::string_view> FindElfSection(std::string_view Image, std::string_view Name);

}  // namespace host
