/*
 * Checks the two steps that get package information out of a file: FindElfSection locates a named
 * section in an ELF image, and ParsePackageDescription turns description text into a
 * TPackageDescription. Accepted text is compared field by field, refused text by its exact
 * EPackageError message. The ELF tests take the running test program as their image, first intact
 * and then as copies with one header field or the length changed. The tests share no mutable
 * state.
 */
#include "host/package_info.h"

#include <elf.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "host/exceptions.h"

namespace host {
namespace {

using testing::ElementsAre;
using testing::Pair;

TEST(PackageDescription, ParsesEveryKey) {
  TPackageDescription d = ParsePackageDescription(
      "Tablewright package 1\n"
      "Name=Lib\n"
      "Requires=VCLDB40, vcl40\n"
      "Contains=Lib,unitA\n"
      "Usage=DesignOnly,NeverBuild\n"
      "UnitAliases=A=B;C=D;\n"
      "FileVersion=1.2.3.4\n"
      "ProductVersion=65535.0.0.9\n"
      "Language=1033\n"
      "CodePage=1252\n"
      "Text.CompanyName=\n"
      "Text.FileVersion=1.2.3.4\r\n"
      "\n"
      "\0ignored after the end");
  EXPECT_EQ(d.Name, "Lib");
  EXPECT_THAT(d.Requires, ElementsAre("VCLDB40", "vcl40"));
  EXPECT_THAT(d.Contains, ElementsAre("Lib", "unitA"));
  // Usage words are combined as bits of one unsigned value, so the order in which they are listed
  // does not matter here.
  EXPECT_EQ(d.Usage, unsigned{puDesignOnly | puNeverBuild});
  EXPECT_EQ(d.UnitAliases, "A=B;C=D;");
  ASSERT_TRUE(d.Version);
  EXPECT_EQ(VersionText(d.Version->FileVersion), "1.2.3.4");
  EXPECT_EQ(VersionText(d.Version->ProductVersion), "65535.0.0.9");
  EXPECT_EQ(d.Version->Language, 1033);
  EXPECT_EQ(d.Version->CodePage, 1252);
  // An empty text is kept as an entry, and the carriage return before the line feed is not part of
  // the value. Text.FileVersion is stored apart from the numeric FileVersion.
  EXPECT_THAT(d.Version->Texts, ElementsAre(Pair("CompanyName", ""), Pair("FileVersion", "1.2.3.4")));
}

// A description with only Name is complete: lists stay empty, usage is zero, and Version stays
// unset, so callers must test it before use.
TEST(PackageDescription, NoVersionKeysMeansNoVersionBlock) {
  TPackageDescription d = ParsePackageDescription("Tablewright package 1\nName=Lib\n");
  EXPECT_FALSE(d.Version);
  EXPECT_TRUE(d.Requires.empty());
  EXPECT_EQ(d.Usage, 0u);
}

struct Rejected {
  const char* id;
  std::string_view text;
  const char* message;
};
constexpr Rejected kRejected[] = {
    {"1.1", "", "unknown package information format"},
    {"1.2", "Tablewright package 2\nName=Lib\n", "unknown package information format"},
    {"1.3", "Tablewright package 1\n", "missing key \"Name\""},
    {"1.4", "Tablewright package 1\nName Lib\n", "line 2 is not \"Key=value\""},
    {"1.5", "Tablewright package 1\n=Lib\n", "line 2 is not \"Key=value\""},
    {"1.6", "Tablewright package 1\nName=A\nName=B\n", "duplicate key \"Name\""},
    {"1.7", "Tablewright package 1\nName=A\nColour=red\n", "unknown key \"Colour\""},
    {"2.1", "Tablewright package 1\nName=A\nUsage=Sometimes\n", "invalid value \"Sometimes\" of \"Usage\""},
    {"2.2", "Tablewright package 1\nName=A\nUsage=DesignOnly,RunOnly\n",
     "invalid value \"DesignOnly,RunOnly\" of \"Usage\""},
    {"2.3", "Tablewright package 1\nName=A\nRequires=vcl40,,x\n", "invalid value \"\" of \"Requires\""},
    {"3.1", "Tablewright package 1\nName=A\nFileVersion=1.0.0\n", "invalid version number \"1.0.0\""},
    {"3.2", "Tablewright package 1\nName=A\nFileVersion=1.0.0.65536\n",
     "invalid version number \"1.0.0.65536\""},
    {"3.3", "Tablewright package 1\nName=A\nProductVersion=1.0..0\n", "invalid version number \"1.0..0\""},
    {"3.4", "Tablewright package 1\nName=A\nLanguage=-1\n", "invalid value \"-1\" of \"Language\""},
    {"3.5", "Tablewright package 1\nName=A\nCodePage=70000\n", "invalid value \"70000\" of \"CodePage\""},
    {"3.6", "Tablewright package 1\nName=A\nText.=x\n", "unknown key \"Text.\""},
};

TEST(PackageDescription, RejectsWithExactFault) {
  for (const Rejected& c : kRejected) {
    SCOPED_TRACE(c.id);
    EXPECT_THAT([&] { ParsePackageDescription(c.text); },
                testing::ThrowsMessage<EPackageError>(testing::StrEq(c.message)));
  }
}

// Reads the running program through the Linux /proc link. If it cannot be opened the result is an
// empty string, which the size check in the first ELF test reports.
std::string ReadSelf() {
  std::ifstream in("/proc/self/exe", std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return std::move(s).str();
}

TEST(ElfSection, FindsSectionsOfARealFile) {
  std::string image = ReadSelf();
  ASSERT_GT(image.size(), sizeof(Elf64_Ehdr));
  // The result is a view and not a copy, so image is held in a local that outlives it.
  std::optional<std::string_view> text = FindElfSection(image, ".text");
  ASSERT_TRUE(text);
  EXPECT_GT(text->size(), 0u);
  std::optional<std::string_view> interp = FindElfSection(image, ".interp");
  // A statically linked program has no .interp section, so its content is checked only when it is
  // there.
  if (interp) {
    EXPECT_THAT(std::string(*interp), testing::HasSubstr("ld-linux"));
  }
  // A missing section in a sound file is an empty result, not an exception.
  EXPECT_FALSE(FindElfSection(image, kPackageInfoSection));
}

TEST(ElfSection, RefusesDamagedImagesWithoutReadingOutside) {
  std::string image = ReadSelf();
  Elf64_Ehdr eh;
  // The header is copied out with memcpy because a character buffer is not an Elf64_Ehdr object;
  // the changes below are copied in and out the same way.
  std::memcpy(&eh, image.data(), sizeof eh);
  // Works on a copy, so each case carries only its own damage and image stays intact for the next
  // one.
  auto damaged = [&](auto change) {
    std::string copy = image;
    change(copy);
    return copy;
  };
  auto setHeader = [&](std::string& s, auto field, auto value) {
    Elf64_Ehdr h;
    std::memcpy(&h, s.data(), sizeof h);
    h.*field = value;
    std::memcpy(s.data(), &h, sizeof h);
  };
  struct Case {
    const char* id;
    std::string image;
    const char* message;
  };
  // Case 1.4 keeps 40 bytes of the 64-byte header, and 1.5 stops 10 bytes into the section table.
  // The offset in 1.6 is so near 2^64 that adding a table size wraps round, so a plain "offset +
  // size <= length" check would pass it. The index in 1.7 exceeds any section count the header can
  // hold, and 1.8 gives entries half their real size of 64.
  std::vector<Case> cases = {
      {"1.1", "", "not an ELF file"},
      {"1.2", "#!/bin/sh\necho hello\n", "not an ELF file"},
      {"1.3", damaged([](std::string& s) { s[EI_CLASS] = ELFCLASS32; }),
       "not a 64-bit little-endian ELF file"},
      {"1.4", image.substr(0, 40), "truncated or damaged ELF file"},
      {"1.5", image.substr(0, eh.e_shoff + 10), "truncated or damaged ELF file"},
      {"1.6", damaged([&](std::string& s) { setHeader(s, &Elf64_Ehdr::e_shoff, ~0ull - 8); }),
       "truncated or damaged ELF file"},
      {"1.7", damaged([&](std::string& s) { setHeader(s, &Elf64_Ehdr::e_shstrndx, Elf64_Half{0xFFF0}); }),
       "truncated or damaged ELF file"},
      {"1.8", damaged([&](std::string& s) { setHeader(s, &Elf64_Ehdr::e_shentsize, Elf64_Half{32}); }),
       "truncated or damaged ELF file"},
      // The section-name table pointing past the end of the file.
      {"1.9", damaged([&](std::string& s) {
         Elf64_Shdr sh;
         // Header position is table start plus index times 64, the index being widened first so
         // that the product is computed in size_t.
         size_t at = eh.e_shoff + size_t{eh.e_shstrndx} * sizeof sh;
         std::memcpy(&sh, s.data() + at, sizeof sh);
         // Only four bytes remain from this offset, fewer than a table holding the name ".text"
         // needs.
         sh.sh_offset = s.size() - 4;
         std::memcpy(s.data() + at, &sh, sizeof sh);
       }),
       "truncated or damaged ELF file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // The intact image does have .text, so a refusal here comes from the damage and not from a
    // missing section.
    EXPECT_THAT([&] { FindElfSection(c.image, ".text"); },
                testing::ThrowsMessage<EPackageError>(testing::StrEq(c.message)));
  }
}

}  // namespace
}  // namespace host
