/*
 * Turns the text description of a package into a TPackageDescription and finds, in an ELF image
 * held in memory, the section that can hold such text. The two steps do not call each other: the
 * package loader passes what FindElfSection returns on to ParsePackageDescription. Parsed
 * descriptions own copies of their strings, while a found section is a view into the caller's
 * image. Faults found in the input end in Bad, which throws, so a caller does not receive a partly
 * filled description.
 */
#include "host/package_info.h"

#include <elf.h>

#include <charconv>
#include <cstring>

#include "host/design_messages.h"
#include "host/exceptions.h"
#include "host/sysutils.h"

namespace host {

namespace {

[[noreturn]] void Bad(const std::string& why) { throw EPackageError(why); }

// Empty items are kept so that the caller can refuse them: "a,,b" gives three items, the middle
// one empty. An empty value gives no items at all, so "Requires=" means an empty list.
std::vector<std::string> SplitList(std::string_view s) {
  std::vector<std::string> items;
  if (s.empty()) return items;
  size_t start = 0;
  while (true) {
    size_t comma = s.find(',', start);
    items.push_back(Trim(s.substr(start, comma == std::string_view::npos ? s.npos : comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return items;
}

// Accepts 0 to 65535 in decimal. Comparing ptr with the end refuses trailing characters, so "1252"
// passes while "1252x" and "65536" throw.
std::uint16_t ParseNumber16(std::string_view key, std::string_view text) {
  unsigned v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || v > 0xFFFF)
    Bad(messages::BadInfoValue(std::string(key), std::string(text)));
  return static_cast<std::uint16_t>(v);
}

// Needs exactly four numbers of 0 to 65535: "1.0" splits into two parts and "1.0.0." has an empty
// fourth one, so both throw.
std::array<std::uint16_t, 4> ParseVersion(std::string_view text) {
  std::array<std::uint16_t, 4> v{};
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    parts.emplace_back(text.substr(start, dot == std::string_view::npos ? text.npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 4) Bad(messages::BadVersionNumber(std::string(text)));
  for (size_t i = 0; i < 4; ++i) {
    unsigned n = 0;
    const std::string& p = parts[i];
    auto [ptr, ec] = std::from_chars(p.data(), p.data() + p.size(), n);
    if (p.empty() || ec != std::errc() || ptr != p.data() + p.size() || n > 0xFFFF)
      Bad(messages::BadVersionNumber(std::string(text)));
    v[i] = static_cast<std::uint16_t>(n);
  }
  return v;
}

}  // namespace

std::string VersionText(const std::array<std::uint16_t, 4>& Version) {
  return std::to_string(Version[0]) + "." + std::to_string(Version[1]) + "." +
         std::to_string(Version[2]) + "." + std::to_string(Version[3]);
}

TPackageDescription ParsePackageDescription(std::string_view Text) {
  if (size_t nul = Text.find('\0'); nul != std::string_view::npos) Text = Text.substr(0, nul);
  TPackageDescription d;
  std::vector<std::string> seen;
  bool headerSeen = false;
  int number = 0;
  size_t start = 0;
  while (start < Text.size()) {
    size_t end = Text.find('\n', start);
    if (end == std::string_view::npos) end = Text.size();
    std::string_view line = Text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Without a final newline, end is Text.size(), so start moves past it and the loop stops.
    start = end + 1;
    ++number;
    // The header must be the very first line; even a blank line before it is refused.
    if (!headerSeen) {
      if (line != kPackageInfoHeader) Bad(messages::BadInfoHeader());
      headerSeen = true;
      continue;
    }
    if (line.empty()) continue;
    // The first '=' separates key from value, so "UnitAliases=WinTypes=Windows" keeps
    // "WinTypes=Windows" whole as the value. An empty key is refused.
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) Bad(messages::BadInfoLine(number));
    std::string key(line.substr(0, eq));
    std::string_view value = line.substr(eq + 1);
    bool versionKey = key == "FileVersion" || key == "ProductVersion" || key == "Language" ||
                      key == "CodePage" || key.starts_with("Text.");
    if (!key.starts_with("Text.")) {
      for (const std::string& k : seen)
        if (k == key) Bad(messages::DuplicateInfoKey(key));
      seen.push_back(key);
    }
    // The first version key creates the block. This must come before the branches below, which
    // dereference d.Version without a test.
    if (versionKey && !d.Version) d.Version.emplace();
    if (key == "Name") {
      d.Name = Trim(value);
    } else if (key == "Requires") {
      d.Requires = SplitList(value);
    } else if (key == "Contains") {
      d.Contains = SplitList(value);
    } else if (key == "Usage") {
      for (const std::string& flag : SplitList(value)) {
        if (flag == "DesignOnly") {
          d.Usage |= puDesignOnly;
        } else if (flag == "RunOnly") {
          d.Usage |= puRunOnly;
        } else if (flag == "NeverBuild") {
          d.Usage |= puNeverBuild;
        } else {
          Bad(messages::BadInfoValue(key, std::string(value)));
        }
      }
    } else if (key == "UnitAliases") {
      d.UnitAliases = std::string(value);
    } else if (key == "FileVersion") {
      d.Version->FileVersion = ParseVersion(value);
    } else if (key == "ProductVersion") {
      d.Version->ProductVersion = ParseVersion(value);
    } else if (key == "Language") {
      d.Version->Language = ParseNumber16(key, value);
    } else if (key == "CodePage") {
      d.Version->CodePage = ParseNumber16(key, value);
    } else if (key.starts_with("Text.") && key.size() > 5) {
      d.Version->Texts.emplace_back(key.substr(5), std::string(value));
    } else {
      Bad(messages::UnknownInfoKey(key));
    }
  }
  // Reached with headerSeen still false when the text is empty, since the loop then never runs.
  if (!headerSeen) Bad(messages::BadInfoHeader());
  if (d.Name.empty()) Bad(messages::MissingInfoKey("Name"));
  for (const auto& list : {std::make_pair("Requires", &d.Requires), std::make_pair("Contains", &d.Contains)})
    for (const std::string& item : *list.second)
      if (item.empty()) Bad(messages::BadInfoValue(list.first, ""));
  if ((d.Usage & puDesignOnly) && (d.Usage & puRunOnly))
    Bad(messages::BadInfoValue("Usage", "DesignOnly,RunOnly"));
  return d;
}

std::optional<std::string_view> FindElfSection(std::string_view Image, std::string_view Name) {
  // The size test comes first so that the magic and the identification bytes read below lie inside
  // the image.
  if (Image.size() < EI_NIDENT || std::memcmp(Image.data(), ELFMAG, SELFMAG) != 0)
    Bad(messages::NotElf());
  if (static_cast<unsigned char>(Image[EI_CLASS]) != ELFCLASS64 ||
      static_cast<unsigned char>(Image[EI_DATA]) != ELFDATA2LSB)
    Bad(messages::UnsupportedElf());
  if (Image.size() < sizeof(Elf64_Ehdr)) Bad(messages::TruncatedElf());
  Elf64_Ehdr eh;
  // Copied rather than cast, because the image's bytes need not be aligned for an Elf64_Ehdr.
  std::memcpy(&eh, Image.data(), sizeof eh);
  // Byte ranges are checked by subtraction so that no sum can wrap.
  auto fits = [&](std::uint64_t offset, std::uint64_t size) {
    // The offset test guards the subtraction. With 100 bytes, offset 90 and size 20, the second
    // test compares 20 with 10 and fails.
    return offset <= Image.size() && size <= Image.size() - offset;
  };
  if (eh.e_shnum == 0) return std::nullopt;
  if (eh.e_shentsize != sizeof(Elf64_Shdr) ||
      !fits(eh.e_shoff, std::uint64_t{eh.e_shnum} * sizeof(Elf64_Shdr)) ||
      eh.e_shstrndx == SHN_UNDEF || eh.e_shstrndx >= eh.e_shnum)
    Bad(messages::TruncatedElf());
  auto header = [&](unsigned index) {
    Elf64_Shdr sh;
    std::memcpy(&sh, Image.data() + eh.e_shoff + std::uint64_t{index} * sizeof(Elf64_Shdr), sizeof sh);
    return sh;
  };
  Elf64_Shdr names = header(eh.e_shstrndx);
  if (names.sh_type == SHT_NOBITS || !fits(names.sh_offset, names.sh_size)) Bad(messages::TruncatedElf());
  std::string_view nameTable = Image.substr(names.sh_offset, names.sh_size);
  // Entry 0 of an ELF section table is the reserved null entry, so the search starts at 1.
  for (unsigned i = 1; i < eh.e_shnum; ++i) {
    Elf64_Shdr sh = header(i);
    if (sh.sh_name >= nameTable.size()) Bad(messages::TruncatedElf());
    std::string_view rest = nameTable.substr(sh.sh_name);
    size_t nul = rest.find('\0');
    // A name must end inside the name table; otherwise the comparison would rest on a cut-off
    // name.
    if (nul == std::string_view::npos) Bad(messages::TruncatedElf());
    if (rest.substr(0, nul) != Name) continue;
    // Such a section takes up no bytes in the file, so its offset and size are not used. The empty
    // view still tells the caller that the section exists, unlike nullopt.
    if (sh.sh_type == SHT_NOBITS) return std::string_view();
    if (!fits(sh.sh_offset, sh.sh_size)) Bad(messages::TruncatedElf());
    return Image.substr(sh.sh_offset, sh.sh_size);
  }
  return std::nullopt;
}

}  // namespace host
