/*
 * Loads package libraries into the test process and checks what each load, refusal, failure and
 * unload leaves behind. The palette, the module list, the unit event log and the memory map belong
 * to the whole process, so a test has to give back what it loaded before the next one starts; a
 * TPackageLoader does that when it goes out of scope. Other tests read the library files as plain
 * bytes, to check the package description and the exported symbols without loading anything.
 */
#include <cxxabi.h>
#include <elf.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "host/packages.h"
#include "host/streaming.h"
#include "host/sysutils.h"

namespace host {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::Pair;

constexpr char kLib4[] = QRVLIB4_FILE;
constexpr char kLib3[] = QRVLIB3_FILE;

// Reads to the end of the stream instead of asking for the size, since files under /proc report a
// size of zero. A file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return std::move(s).str();
}

// Whether the library file is mapped into this process.
bool Mapped(const std::string& file) {
  // This is a text search, so file must be spelled as the kernel lists it: an absolute path with
  // symbolic links resolved.
  return ReadFile("/proc/self/maps").find(file) != std::string::npos;
}

// The unit events that happen while f runs.
template <class F>
std::vector<std::string> EventsDuring(F f) {
  // The log keeps growing over the life of the process, so only the tail counts. With 20 events
  // before f and 10 added by it, the result is elements 20 to 29.
  size_t before = UnitEvents().size();
  f();
  std::vector<std::string> all = UnitEvents();
  return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
}

// The order of initialization; finalization must run exactly backwards. The package's unit table
// must have as many entries as this list.
const std::vector<std::string> kUnitOrder = {
    "SysInit", "SysUtils", "Classes", "TypInfo", "Packages", "DB", "DBTables",
    "qrvParser", "qrvTablewright", "qrvRegister"};

// units is taken by value, so reversing it leaves kUnitOrder alone. With " finalization" and
// reverse set, the result starts with "qrvRegister finalization" and ends with "SysInit
// finalization".
std::vector<std::string> Suffixed(std::vector<std::string> units, const char* part, bool reverse) {
  if (reverse) std::reverse(units.begin(), units.end());
  for (std::string& u : units) u += part;
  return units;
}

std::vector<std::string> PageNames() {
  std::vector<std::string> names;
  for (const TPalettePage& p : PalettePages()) names.push_back(p.Name);
  return names;
}

TEST(Packages, QrvLib4InstallsTheComponentOnPageQuorvane) {
  ASSERT_TRUE(PalettePages().empty());
  {
    // The loader lives in an inner scope so that its destructor has run before the checks at the
    // end of the test.
    TPackageLoader loader(4);
    TPackage& p = loader.LoadPackage(kLib4, lkDesignTime);
    EXPECT_EQ(p.Name(), "QrvLib4");
    ASSERT_THAT(PageNames(), ElementsAre("Quorvane"));
    const TPalettePage& page = PalettePages()[0];
    ASSERT_EQ(page.Classes.size(), 1u);
    const TComponentClass& cls = *page.Classes[0];
    EXPECT_EQ(cls.ClassName, "TQRVTablewright");
    // The lookup ignores case, and comparing addresses shows that it returns the registered class
    // itself, not an equal copy.
    EXPECT_EQ(FindComponentClass("tqrvtablewright"), &cls);
    struct Expected {
      const char* name;
      const char* type;
    };
    const Expected kProps[] = {{"TableLevel", "Integer"},
                               {"BeforeParsing", "TNotifyEvent"},
                               {"AfterParsing", "TNotifyEvent"},
                               {"UseUniqueIndexes", "Boolean"}};
    ASSERT_EQ(cls.Properties.size(), std::size(kProps));
    // Compared by position, because the order of the properties is also the order in which they
    // are streamed.
    for (size_t i = 0; i < std::size(kProps); ++i) {
      SCOPED_TRACE(kProps[i].name);
      EXPECT_EQ(cls.Properties[i].Name, kProps[i].name);
      EXPECT_EQ(cls.Properties[i].TypeName, kProps[i].type);
      EXPECT_TRUE(cls.Properties[i].Stored);
      EXPECT_FALSE(cls.Properties[i].Default) << "declares no default";
    }
    // The load entry registered the module.
    const TLibModule* m = FindModule("QrvLib4");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->InfoTable(), &p.InfoTable());
  }
  // The loader's destructor unloaded it: palette, module list and mapping are gone.
  EXPECT_TRUE(PalettePages().empty());
  EXPECT_EQ(FindModule("QrvLib4"), nullptr);
  EXPECT_FALSE(Mapped(kLib4));
}

TEST(Packages, QrvLib3InstallsIntoAVersion3Host) {
  TPackageLoader loader(3);
  TPackage& p = loader.LoadPackage(kLib3, lkDesignTime);
  EXPECT_EQ(p.Name(), "QrvLib3");
  ASSERT_THAT(PageNames(), ElementsAre("Quorvane"));
  ASSERT_EQ(PalettePages()[0].Classes.size(), 1u);
  EXPECT_EQ(PalettePages()[0].Classes[0]->ClassName, "TQRVTablewright");
  EXPECT_NE(FindModule("QrvLib3"), nullptr);
  // Here the package is unloaded by an explicit call while the loader lives on, so the loader's
  // own list must be empty afterwards too.
  loader.UnloadPackage(p);
  EXPECT_TRUE(PalettePages().empty());
  EXPECT_EQ(FindModule("QrvLib3"), nullptr);
  EXPECT_TRUE(loader.Packages().empty());
}

TEST(Packages, RefusedWithoutLoadingAnything) {
  struct Case {
    const char* id;
    const char* file;
    int host;
    TLoadKind kind;
    const char* message;
  };
  // Case 1.2 breaks two rules at once, a design-time package loaded at run time and a host of the
  // wrong version. The expected message names the version, so that check has to come first; 1.3
  // has the right version and reaches the design-time rule.
  const Case kCases[] = {
      {"1.1", kLib3, 4, lkDesignTime,
       "Package \"QrvLib3\" requires VCLDB30, vcl30, but this version 4 host provides vcl40, "
       "VCLDB40"},
      {"1.2", kLib3, 4, lkRunTime,
       "Package \"QrvLib3\" requires VCLDB30, vcl30, but this version 4 host provides vcl40, "
       "VCLDB40"},
      {"1.3", kLib3, 3, lkRunTime,
       "Package \"QrvLib3\" is a design-time package and cannot be loaded at run time"},
      {"1.4", kLib4, 3, lkDesignTime,
       "Package \"QrvLib4\" requires VCLDB40, vcl40, but this version 3 host provides vcl30, "
       "VCLDB30"},
      {"1.5", kLib4, 3, lkRunTime,
       "Package \"QrvLib4\" requires VCLDB40, vcl40, but this version 3 host provides vcl30, "
       "VCLDB30"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.id);
    TPackageLoader loader(c.host);
    // The throw is caught inside the lambda, so EventsDuring still gets to collect the events. An
    // empty result and an unmapped file show that the refusal was decided from the file alone.
    std::vector<std::string> events = EventsDuring([&] {
      EXPECT_THAT([&] { loader.LoadPackage(c.file, c.kind); },
                  testing::ThrowsMessage<EPackageError>(testing::StrEq(c.message)));
    });
    EXPECT_TRUE(events.empty()) << "a unit was initialized";
    EXPECT_FALSE(Mapped(c.file)) << "the library was loaded";
    EXPECT_EQ(LibModuleList(), nullptr);
    EXPECT_TRUE(loader.Packages().empty());
    EXPECT_TRUE(PalettePages().empty());
  }
}

TEST(Packages, RunTimeLoadInitializesWithoutRegisteringAndExportsTheUnits) {
  TPackageLoader loader(4);
  TPackage& p = loader.LoadPackage(kLib4, lkRunTime);
  EXPECT_EQ(p.LoadKind(), lkRunTime);
  EXPECT_TRUE(PalettePages().empty()) << "Register ran on a run-time load";
  EXPECT_NE(FindModule("QrvLib4"), nullptr);

  // A program binds to the units by their unit-qualified names:
  // qrvTablewright::TQRVTablewrightClass() and qrvRegister::Register().
  auto classOf = reinterpret_cast<const TComponentClass& (*)()>(
      p.Symbol("_ZN14qrvTablewright20TQRVTablewrightClassEv"));
  // The mangled name holds the length of each part, 14 for qrvTablewright and 20 for
  // TQRVTablewrightClass, but no return type. The cast above must therefore be kept in step with
  // the function by hand.
  ASSERT_NE(classOf, nullptr);
  EXPECT_NE(p.Symbol("_ZN11qrvRegister8RegisterEv"), nullptr);
  const TComponentClass& cls = classOf();
  {
    // form owns the component that Create makes. Both must be gone before UnloadPackage, because
    // the component's code lies in the library.
    TComponent form(nullptr);
    TComponent* t = cls.Create(form);
    EXPECT_EQ(t->ClassName(), "TQRVTablewright");
    const TPropInfo& level = *cls.FindProperty("TableLevel");
    SetPropText(*t, level, "7");
    EXPECT_EQ(GetPropText(*t, level), "7");
    // The component's own error crosses into the program unchanged.
    EXPECT_THAT([&] { SetPropText(*t, level, "-1"); },
                testing::ThrowsMessage<Exception>(
                    testing::StrEq("Tablelevel may not be less than zero.")));
    // The refused -1 must leave the earlier 7 in place, so the setter has to check before it
    // stores.
    EXPECT_EQ(GetPropText(*t, level), "7");
  }
  loader.UnloadPackage(p);
  EXPECT_EQ(FindModule("QrvLib4"), nullptr);
}

TEST(Packages, InitializeAndFinalizeRunTheUnitsInOrderOnceEach) {
  TPackageLoader loader(4);
  TPackage* p = nullptr;
  EXPECT_THAT(EventsDuring([&] { p = &loader.LoadPackage(kLib4, lkDesignTime); }),
              ElementsAreArray(Suffixed(kUnitOrder, " initialization", false)));
  ASSERT_EQ(p->InfoTable().UnitCount, kUnitOrder.size());

  // A second Initialize only counts; the first Finalize only counts back.
  auto initialize = reinterpret_cast<TPackageInitialize>(p->Symbol("Initialize"));
  auto finalize = reinterpret_cast<TPackageFinalize>(p->Symbol("Finalize"));
  ASSERT_NE(initialize, nullptr);
  ASSERT_NE(finalize, nullptr);
  EXPECT_THAT(EventsDuring([&] { EXPECT_EQ(initialize(), 0); }), ElementsAre());
  EXPECT_THAT(EventsDuring([&] { EXPECT_EQ(finalize(), 0); }), ElementsAre());

  // The load counted 1, the extra Initialize 2, and the Finalize went back to 1. Unloading takes
  // the count to 0, and only then do the units finalize. An unmatched Initialize above would leave
  // them running here.
  EXPECT_THAT(EventsDuring([&] { loader.UnloadPackage(*p); }),
              ElementsAreArray(Suffixed(kUnitOrder, " finalization", true)));
}

TEST(Packages, ReloadRunsTheLoadEntryAgain) {
  TPackageLoader loader(4);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    TPackage& p = loader.LoadPackage(kLib4, lkDesignTime);
    EXPECT_NE(FindModule("QrvLib4"), nullptr);
    EXPECT_EQ(PalettePages().size(), 1u);
    loader.UnloadPackage(p);
    EXPECT_EQ(FindModule("QrvLib4"), nullptr);
    // The dynamic loader runs a library's constructors once per mapping, so the file has to leave
    // memory for the next round to be a real reload.
    EXPECT_FALSE(Mapped(kLib4));
  }
}

TEST(Packages, LoaderFaults) {
  TPackageLoader loader(4);
  loader.LoadPackage(kLib4, lkDesignTime);
  // The second load asks for a different kind, which makes no difference: a package can be loaded
  // once per loader, and the first load stays.
  EXPECT_THAT([&] { loader.LoadPackage(kLib4, lkRunTime); },
              testing::ThrowsMessage<EPackageError>(
                  testing::StrEq("Package \"QrvLib4\" is already loaded")));
  EXPECT_EQ(loader.Packages().size(), 1u);

  // The arguments in cmdline are separated by zero bytes, and c_str() cuts the text at the first
  // one, leaving the path this test was started with. That gives a valid ELF file without package
  // information, unlike the README below, which is not ELF at all.
  std::string self = ReadFile("/proc/self/cmdline").c_str();
  EXPECT_THAT([&] { loader.LoadPackage(self, lkDesignTime); },
              testing::ThrowsMessage<EPackageError>(
                  testing::StrEq("\"" + self + "\" is not a package: it holds no package information")));
  EXPECT_THAT([&] { loader.LoadPackage(TW_SOURCE_DIR "/README.md", lkDesignTime); },
              testing::ThrowsMessage<EPackageError>(testing::StrEq(
                  "Package \"" TW_SOURCE_DIR "/README.md\" has invalid package information: not an "
                  "ELF file")));
  EXPECT_THAT([&] { loader.LoadPackage("/nonexistent/QrvLib9.so", lkDesignTime); },
              testing::ThrowsMessage<EPackageError>(testing::StrEq(
                  "Cannot read package \"/nonexistent/QrvLib9.so\": No such file or directory")));
  // The constructor itself throws, so no loader exists for an unsupported version.
  EXPECT_THAT([] { TPackageLoader bad(5); },
              testing::ThrowsMessage<EPackageError>(
                  testing::StrEq("Host version 5 is not supported (3 or 4)")));
}

TEST(Packages, FailingRegisterIsUndone) {
  TPackageLoader loader(4);
  std::vector<std::string> events = EventsDuring([&] {
    EXPECT_THAT([&] { loader.LoadPackage(FAULTYLIB_FILE, lkDesignTime); },
                testing::ThrowsMessage<EPackageError>(testing::StrEq(
                    "Register of unit faultyUnit in package \"FaultyLib\" failed: the unit "
                    "refuses to register")));
  });
  // Both events are needed: the unit was initialized before its Register ran, and the failure
  // finalized it again. There is one of each because the package's table has a single unit.
  EXPECT_THAT(events, ElementsAre("faultyUnit initialization", "faultyUnit finalization"));
  EXPECT_TRUE(PalettePages().empty()) << "the class it registered stayed on the palette";
  EXPECT_EQ(FindModule("FaultyLib"), nullptr);
  EXPECT_FALSE(Mapped(FAULTYLIB_FILE));
  EXPECT_TRUE(loader.Packages().empty());
}

TEST(Packages, DescriptionsAreReadFromTheFiles) {
  TPackageDescription d4 = ReadPackageDescription(kLib4);
  EXPECT_EQ(d4.Name, "QrvLib4");
  EXPECT_THAT(d4.Requires, ElementsAre("VCLDB40", "vcl40"));
  EXPECT_THAT(d4.Contains, ElementsAre("QrvLib4", "qrvParser", "qrvTablewright", "qrvRegister", "SysInit"));
  EXPECT_EQ(d4.Usage, unsigned{puNeverBuild});  // neither design-only nor run-only
  EXPECT_EQ(d4.UnitAliases,
            "WinTypes=Windows;WinProcs=Windows;DbiTypes=BDE;DbiProcs=BDE;DbiErrs=BDE;");
  ASSERT_TRUE(d4.Version);
  EXPECT_EQ(VersionText(d4.Version->FileVersion), "1.0.0.0");
  EXPECT_EQ(VersionText(d4.Version->ProductVersion), "1.0.0.0");
  // 0x0409 is 4 * 256 + 9 = 1033, the number the design command prints.
  EXPECT_EQ(d4.Version->Language, 0x0409);
  EXPECT_EQ(d4.Version->CodePage, 1252);
  // Order counts here, and texts with an empty value must still appear as entries.
  EXPECT_THAT(d4.Version->Texts,
              ElementsAre(Pair("CompanyName", ""), Pair("FileDescription", ""),
                          Pair("FileVersion", "1.0.0.0"), Pair("InternalName", ""),
                          Pair("LegalCopyright", ""), Pair("LegalTrademarks", ""),
                          Pair("OriginalFilename", ""), Pair("ProductName", ""),
                          Pair("ProductVersion", "1.0.0.0"), Pair("Comments", "")));

  TPackageDescription d3 = ReadPackageDescription(kLib3);
  EXPECT_EQ(d3.Name, "QrvLib3");
  EXPECT_THAT(d3.Requires, ElementsAre("VCLDB30", "vcl30"));
  EXPECT_THAT(d3.Contains, ElementsAre("QrvLib3", "qrvParser", "qrvTablewright", "qrvRegister", "SysInit"));
  EXPECT_EQ(d3.Usage, unsigned{puDesignOnly});
  EXPECT_EQ(d3.UnitAliases, d4.UnitAliases);
  EXPECT_FALSE(d3.Version);
  // Reading them ran nothing.
  EXPECT_FALSE(Mapped(kLib4));
  EXPECT_FALSE(Mapped(kLib3));
}

// __cxa_demangle returns memory from malloc, hence the std::free deleter. A name that is not
// mangled, such as GetPackageInfoTable, fails to demangle and comes back unchanged.
std::string Demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                           std::free);
  return status == 0 && d ? std::string(d.get()) : std::string(name);
}

// The names of the symbols a library defines in its dynamic symbol table.
std::vector<std::string> DefinedExports(const std::string& file) {
  std::string image = ReadFile(file);
  // Both views point into image, so they are valid only while it lives; the names returned are
  // copies.
  std::optional<std::string_view> syms = FindElfSection(image, ".dynsym");
  std::optional<std::string_view> names = FindElfSection(image, ".dynstr");
  EXPECT_TRUE(syms && names);
  std::vector<std::string> out;
  // An ASSERT cannot be used in a function that returns a value, so the failure is recorded above
  // and the function leaves here.
  if (!syms || !names) return out;
  // A partial entry at the end is ignored: with entries of 24 bytes, a section of 100 bytes gives
  // four, and the fifth would need 120. Each entry is copied out because the bytes of a string
  // need not be aligned for Elf64_Sym.
  for (size_t at = 0; at + sizeof(Elf64_Sym) <= syms->size(); at += sizeof(Elf64_Sym)) {
    Elf64_Sym s;
    std::memcpy(&s, syms->data() + at, sizeof s);
    int bind = ELF64_ST_BIND(s.st_info);
    // Undefined symbols are imports from other libraries. This also drops the empty entry that
    // starts every ELF symbol table.
    if (s.st_shndx == SHN_UNDEF || s.st_name >= names->size()) continue;
    // The dynamic loader never unloads a library that defines a unique symbol.
    EXPECT_NE(bind, STB_GNU_UNIQUE) << "unique symbol " << Demangle(names->data() + s.st_name)
                                    << " keeps " << file << " loaded";
    if (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE) continue;
    out.emplace_back(names->data() + s.st_name);
  }
  return out;
}

TEST(Packages, ExportOnlyTheUnitsAndTheEntryPoints) {
  const char* kPrefixes[] = {"qrvParser::", "qrvTablewright::", "qrvRegister::"};
  const char* kSpecial[] = {"vtable for ", "typeinfo for ", "typeinfo name for ", "VTT for ",
                            "guard variable for ", "non-virtual thunk to ", "virtual thunk to "};
  for (const char* file : {kLib4, kLib3}) {
    SCOPED_TRACE(file);
    std::vector<std::string> exports = DefinedExports(file);
    std::vector<std::string> demangled;
    for (const std::string& name : exports) {
      std::string d = Demangle(name.c_str());
      demangled.push_back(d);
      if (name == "GetPackageInfoTable" || name == "Initialize" || name == "Finalize") continue;
      // Compiler-made symbols are judged by the class they serve: "vtable for
      // qrvParser::TQRVParser" is cut to "qrvParser::TQRVParser" and passes, while a vtable of a
      // host class would be reported.
      std::string_view rest = d;
      for (const char* s : kSpecial)
        if (rest.starts_with(s)) rest.remove_prefix(std::strlen(s));
      bool inUnit = false;
      for (const char* p : kPrefixes) inUnit = inUnit || rest.starts_with(p);
      EXPECT_TRUE(inUnit) << "exported outside the units: " << d;
    }
    // The opposite check: hiding too much would pass the loop above, so names that programs bind
    // to must be present.
    for (const char* wanted :
         {"GetPackageInfoTable", "Initialize", "Finalize", "qrvRegister::Register()",
          "qrvTablewright::TQRVTablewright::TQRVTablewright(host::TComponent*)",
          "qrvTablewright::TQRVTablewright::SetTableLevel(int)",
          "typeinfo for qrvTablewright::TQRVTablewright", "qrvParser::TQRVParser::TQRVParser()"})
      EXPECT_THAT(demangled, testing::Contains(std::string(wanted)));
  }
}

TEST(Packages, StreamingThePackagesComponentRoundTrips) {
  TPackageLoader loader(4);
  loader.LoadPackage(kLib4, lkDesignTime);
  const TComponentClass& cls = *FindComponentClass("TQRVTablewright");
  int calls = 0;
  // Stands in for the form that owns the handlers. A name other than Form1Parsed gives an
  // unassigned event.
  TMethodResolver resolve = [&](const std::string& name) -> TNotifyEvent {
    if (name != "Form1Parsed") return {};
    return TNotifyEvent([&](TObject*) { ++calls; });
  };
  auto find = [](const std::string& name) { return FindComponentClass(name); };
  {
    TComponent form(nullptr);
    TComponent* t = cls.Create(form);
    t->SetName("Tablewright1");
    // Just created: the two properties without a default, no events.
    const std::string fresh =
        "object Tablewright1: TQRVTablewright\n"
        "  TableLevel = 0\n"
        "  UseUniqueIndexes = True\n"
        "end\n";
    EXPECT_EQ(WriteComponent(*t, cls), fresh);

    SetPropText(*t, *cls.FindProperty("TableLevel"), "4");
    SetPropText(*t, *cls.FindProperty("UseUniqueIndexes"), "False");
    // The writer puts out the event's name, not its code. This handler does nothing, so the count
    // of 1 further down can only come from the handler that resolve supplied on reading.
    cls.FindProperty("AfterParsing")->SetMethod(*t, TNotifyEvent([](TObject*) {}, "Form1Parsed"));
    const std::string changed =
        "object Tablewright1: TQRVTablewright\n"
        "  TableLevel = 4\n"
        "  AfterParsing = Form1Parsed\n"
        "  UseUniqueIndexes = False\n"
        "end\n";
    EXPECT_EQ(WriteComponent(*t, cls), changed);

    TComponent other(nullptr);
    TComponent* back = ReadComponent(changed, find, other, resolve);
    EXPECT_EQ(WriteComponent(*back, cls), changed);
    // BeforeParsing was never assigned, so it has no line in the text and must stay unassigned
    // after reading.
    EXPECT_FALSE(cls.FindProperty("BeforeParsing")->GetMethod(*back).Assigned());
    TNotifyEvent after = cls.FindProperty("AfterParsing")->GetMethod(*back);
    ASSERT_TRUE(after.Assigned());
    after(back);
    EXPECT_EQ(calls, 1);

    // Text without events has to survive the round trip as well, in a component with an owner of
    // its own.
    TComponent third(nullptr);
    EXPECT_EQ(WriteComponent(*ReadComponent(fresh, find, third, resolve), cls), fresh);
  }
}

}  // namespace
}  // namespace host
