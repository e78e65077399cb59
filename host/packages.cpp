/*
 * Keeps the process-wide module list, unit counters and component palette, and loads packages that
 * register into them. A load reads and checks the description from the file first, then opens the
 * library, whose load entry is expected to link its module record, and then runs Initialize. A
 * design-time load goes on to call each contained unit's Register, while Palette().Installing
 * names the package so that its classes can be found again. Failure after opening and ordinary
 * unloading share Unload, which takes the classes off the palette before Finalize and dlclose.
 */
#include "host/packages.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/design_messages.h"
#include "host/exceptions.h"
#include "host/sysutils.h"

namespace host {

// ---- Module list ----------------------------------------------------------------------

namespace {
// Plain pointers, constant-initialized: an unload entry may run at process exit, after
// every object with a destructor is gone.
TLibModule* gModules = nullptr;
}  // namespace

// Links the caller's record itself, without a copy, so it must stay in place until unregistered.
// Link a record once: linking the head again would make its Next point to itself and turn the list
// into a loop.
void RegisterModule(TLibModule* Module) noexcept {
  if (!Module) return;
  Module->Next = gModules;
  gModules = Module;
}

// Walks the links rather than the records, so removing the head needs no special case. A record
// that is not in the list, or null, changes nothing.
void UnregisterModule(TLibModule* Module) noexcept {
  for (TLibModule** p = &gModules; *p; p = &(*p)->Next) {
    if (*p == Module) {
      *p = Module->Next;
      Module->Next = nullptr;
      return;
    }
  }
}

const TLibModule* LibModuleList() noexcept { return gModules; }

const TLibModule* FindModule(std::string_view Name) noexcept {
  for (const TLibModule* m = gModules; m; m = m->Next)
    if (m->Name && SameText(m->Name, Name)) return m;
  return nullptr;
}

// ---- Unit initialization --------------------------------------------------------------

namespace {
// Never destroyed, for the same reason as the module list.
std::vector<std::string>& Events() {
  static auto* events = new std::vector<std::string>;
  return *events;
}
}  // namespace

// With two packages that list the same unit, the count goes 0, 1, 2 and one initialization is
// recorded; on the way back, the step from 1 to 0 records the finalization.
void InitializeUnit(TUnitCounter& Unit) noexcept {
  if (Unit.Count++ == 0) Events().push_back(std::string(Unit.UnitName) + " initialization");
}

void FinalizeUnit(TUnitCounter& Unit) noexcept {
  // Without this test a stray call would leave the count at -1, and the next InitializeUnit would
  // raise it to 0 without recording anything.
  if (Unit.Count <= 0) return;
  if (--Unit.Count == 0) Events().push_back(std::string(Unit.UnitName) + " finalization");
}

std::vector<std::string> UnitEvents() { return Events(); }

namespace units {
namespace {
// One counter per unit for the whole process: packages that call the same functions below share
// it.
TUnitCounter gSysUtils{"SysUtils", 0};
TUnitCounter gClasses{"Classes", 0};
TUnitCounter gTypInfo{"TypInfo", 0};
TUnitCounter gPackages{"Packages", 0};
TUnitCounter gDB{"DB", 0};
TUnitCounter gDBTables{"DBTables", 0};
}  // namespace
void SysUtilsInitialization() noexcept { InitializeUnit(gSysUtils); }
void SysUtilsFinalization() noexcept { FinalizeUnit(gSysUtils); }
void ClassesInitialization() noexcept { InitializeUnit(gClasses); }
void ClassesFinalization() noexcept { FinalizeUnit(gClasses); }
void TypInfoInitialization() noexcept { InitializeUnit(gTypInfo); }
void TypInfoFinalization() noexcept { FinalizeUnit(gTypInfo); }
void PackagesInitialization() noexcept { InitializeUnit(gPackages); }
void PackagesFinalization() noexcept { FinalizeUnit(gPackages); }
void DBInitialization() noexcept { InitializeUnit(gDB); }
void DBFinalization() noexcept { FinalizeUnit(gDB); }
void DBTablesInitialization() noexcept { InitializeUnit(gDBTables); }
void DBTablesFinalization() noexcept { FinalizeUnit(gDBTables); }
}  // namespace units

// ---- Component palette ----------------------------------------------------------------

namespace {
struct TPalette {
  std::vector<TPalettePage> Pages;
  // Which package registered each class ("" for the program itself).
  std::vector<std::pair<const TComponentClass*, std::string>> Owners;
  // Set by LoadPackage just around each Register call and empty otherwise; RegisterComponents
  // copies it into Owners.
  std::string Installing;  // the package whose units are registering now
};
TPalette& Palette() {
  static TPalette palette;
  return palette;
}
}  // namespace

void RegisterComponents(const std::string& Page,
                        const std::vector<const TComponentClass*>& ComponentClasses) {
  TPalette& palette = Palette();
  for (const TComponentClass* cls : ComponentClasses) {
    if (!cls) throw Exception(messages::NilComponentClass(Page));
    // Looks through all pages, so a class name is unique across the palette and not just on its
    // own page.
    if (FindComponentClass(cls->ClassName))
      throw Exception(messages::ClassAlreadyRegistered(cls->ClassName));
    TPalettePage* page = nullptr;
    for (TPalettePage& p : palette.Pages)
      if (SameText(p.Name, Page)) page = &p;
    // Page names match without regard to case, so the spelling used first is the one that stays.
    if (!page) page = &palette.Pages.emplace_back(TPalettePage{Page, {}});
    page->Classes.push_back(cls);
    // UnregisterPackageClasses finds classes through this entry; without it the class would stay
    // on its page after its package is gone.
    palette.Owners.emplace_back(cls, palette.Installing);
  }
}

const std::vector<TPalettePage>& PalettePages() { return Palette().Pages; }

const TComponentClass* FindComponentClass(std::string_view ClassName) {
  for (const TPalettePage& page : Palette().Pages)
    for (const TComponentClass* cls : page.Classes)
      if (SameText(cls->ClassName, ClassName)) return cls;
  return nullptr;
}

void UnregisterPackageClasses(std::string_view Package) {
  TPalette& palette = Palette();
  // The predicate also does work: for each entry owned by Package it first takes the class off its
  // page, then lets the entry itself be erased. Passing "" would remove the program's own classes.
  std::erase_if(palette.Owners, [&](const auto& owner) {
    if (!SameText(owner.second, Package)) return false;
    for (TPalettePage& page : palette.Pages) std::erase(page.Classes, owner.first);
    return true;
  });
  std::erase_if(palette.Pages, [](const TPalettePage& p) { return p.Classes.empty(); });
}

// ---- Package loader -------------------------------------------------------------------

namespace {

// Gives "vcl40, VCLDB40" for two items and "nothing" for none, so the message stays readable.
std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) out += (out.empty() ? "" : ", ") + s;
  return out.empty() ? "nothing" : out;
}

std::string ReadFile(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw EPackageError(messages::CannotReadPackage(fileName, std::strerror(errno)));
  std::ostringstream data;
  data << in.rdbuf();
  // An empty file is not an error here: it gives an empty string, which FindElfSection then
  // refuses as not ELF.
  if (in.bad()) throw EPackageError(messages::CannotReadPackage(fileName, std::strerror(errno)));
  return std::move(data).str();
}

// The package information text of a file image, up to its first NUL.
std::string_view InfoText(const std::string& image, const std::string& fileName) {
  std::optional<std::string_view> section;
  try {
    section = FindElfSection(image, kPackageInfoSection);
  } catch (const EPackageError& e) {
    throw EPackageError(messages::BadPackageInfo(fileName, e.Message()));
  }
  if (!section) throw EPackageError(messages::NotAPackage(fileName));
  // With no NUL, find returns npos and the whole section is kept. The result is a view into image,
  // which must outlive it.
  return section->substr(0, section->find('\0'));
}

// The package information text of a file and its parse, read without loading the file.
std::pair<std::string, TPackageDescription> ReadPackageInfo(const std::string& fileName) {
  std::string image = ReadFile(fileName);
  // Copied out of image, which is destroyed on return; LoadPackage needs the text later to compare
  // it with the library's own.
  std::string text(InfoText(image, fileName));
  try {
    TPackageDescription d = ParsePackageDescription(text);
    return {std::move(text), std::move(d)};
  } catch (const EPackageError& e) {
    throw EPackageError(messages::BadPackageInfo(fileName, e.Message()));
  }
}

// The name under which a unit's Register routine is exported: qrvRegister::Register().
std::string RegisterSymbol(const std::string& unit) {
  // Builds the Itanium C++ ABI name, in which each part follows its length: "qrvRegister" has 11
  // characters and gives "_ZN11qrvRegister8RegisterEv".
  return "_ZN" + std::to_string(unit.size()) + unit + "8RegisterEv";
}

// A missing symbol comes back as a null pointer, so callers must test the result before calling
// it.
template <class F>
F Export(void* handle, const char* name) {
  return reinterpret_cast<F>(dlsym(handle, name));
}

}  // namespace

TPackageDescription ReadPackageDescription(const std::string& FileName) {
  return ReadPackageInfo(FileName).second;
}

void* TPackage::Symbol(const std::string& MangledName) const {
  return dlsym(FHandle, MangledName.c_str());
}

TPackageLoader::TPackageLoader(int HostVersion) : FHostVersion(HostVersion) {
  if (HostVersion != 3 && HostVersion != 4)
    throw EPackageError(messages::UnsupportedHostVersion(HostVersion));
  // Version 4 becomes "40", which gives vcl40 and VCLDB40.
  std::string v = std::to_string(HostVersion) + "0";
  FHostPackages = {"vcl" + v, "VCLDB" + v};
}

TPackageLoader::~TPackageLoader() {
  while (!FPackages.empty()) UnloadPackage(*FPackages.back());
}

TPackage& TPackageLoader::LoadPackage(const std::string& FileName, TLoadKind Kind) {
  auto [fileText, d] = ReadPackageInfo(FileName);

  for (const auto& p : FPackages)
    if (SameText(p->Name(), d.Name)) throw EPackageError(messages::PackageAlreadyLoaded(d.Name));
  // Each required name must match a host package, ignoring case. Packages loaded earlier do not
  // count as providers, and an empty list passes.
  for (const std::string& required : d.Requires) {
    bool provided = false;
    for (const std::string& own : FHostPackages) provided = provided || SameText(required, own);
    if (!provided)
      throw EPackageError(messages::PackageForOtherHost(d.Name, Join(d.Requires), FHostVersion,
                                                        Join(FHostPackages)));
  }
  if (Kind == lkRunTime && (d.Usage & puDesignOnly))
    throw EPackageError(messages::PackageDesignOnly(d.Name));
  if (Kind == lkDesignTime && (d.Usage & puRunOnly))
    throw EPackageError(messages::PackageRunOnly(d.Name));

  // A name without a slash would make dlopen search the library path instead.
  std::string path = FileName.find('/') == std::string::npos ? "./" + FileName : FileName;
  // Clears any older error, so that the text read after a failed dlopen belongs to that call.
  dlerror();
  // RTLD_NOW resolves the library's symbols here, so a missing import fails the load rather than a
  // later call. RTLD_LOCAL keeps its symbols from resolving references in libraries loaded
  // afterwards.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    throw EPackageError(messages::CannotLoadPackage(FileName, why ? why : messages::UnknownReason()));
  }

  std::unique_ptr<TPackage> package(new TPackage);
  package->FFileName = FileName;
  package->FDescription = std::move(d);
  package->FLoadKind = Kind;
  package->FHandle = handle;
  TPackage& p = *package;
  const std::string& name = p.Name();
  // Never returns: it undoes the load and throws, so the code after each call can rely on the
  // condition just tested.
  auto fail = [&](const std::string& message) {
    Unload(p);
    throw EPackageError(message);
  };

  auto getTable = Export<TGetPackageInfoTable>(handle, kGetPackageInfoTableExport);
  auto initialize = Export<TPackageInitialize>(handle, kInitializeExport);
  p.FFinalize = Export<TPackageFinalize>(handle, kFinalizeExport);
  if (!getTable) fail(messages::MissingPackageExport(name, kGetPackageInfoTableExport));
  if (!initialize) fail(messages::MissingPackageExport(name, kInitializeExport));
  if (!p.FFinalize) fail(messages::MissingPackageExport(name, kFinalizeExport));
  const TPackageInfoTable* table = getTable();
  // The text inside the loaded library must equal the one checked in the file, since the decisions
  // above rest on that text. A null Units is accepted when UnitCount is 0.
  if (!table || table->Magic != kPackageInfoMagic || !table->Description ||
      (table->UnitCount > 0 && !table->Units) || fileText != table->Description) {
    // Initialize has not run yet, so Finalize must not run either; clearing the pointer makes
    // Unload skip it.
    p.FFinalize = nullptr;
    fail(messages::PackageInfoMismatch(name));
  }
  p.FTable = table;
  // The library's load entry should have called RegisterModule during dlopen under the name given
  // in the description.
  if (!FindModule(name)) {
    p.FFinalize = nullptr;
    fail(messages::ModuleNotRegistered(name));
  }
  // FFinalize stays set here, so a failed Initialize is still followed by Finalize for the parts
  // that did run.
  if (initialize() != 0) fail(messages::PackageInitializationFailed(name));

  if (Kind == lkDesignTime) {
    TPalette& palette = Palette();
    for (const std::string& unit : p.FDescription.Contains) {
      auto registerUnit = Export<void (*)()>(handle, RegisterSymbol(unit).c_str());
      // A contained unit need not export Register; one without it has nothing to put on the
      // palette.
      if (!registerUnit) continue;
      std::string what;
      palette.Installing = name;
      try {
        registerUnit();
      } catch (const std::exception& e) {
        // Kept as a copy, because fail unloads the library that may hold the exception's code
        // before the message is thrown.
        what = e.what();
      } catch (...) {
        what = messages::UnknownReason();
      }
      // Cleared after a throw as well, so that classes the program registers later are not
      // credited to this package.
      palette.Installing.clear();
      if (!what.empty()) fail(messages::UnitRegisterFailed(unit, name, what));
    }
  }
  // Added after every step has succeeded, so FPackages holds no half-loaded package. Moving the
  // pointer leaves the object where it is, and p stays valid.
  FPackages.push_back(std::move(package));
  return p;
}

// The order matters: the class records and Finalize belong to the library, so both must be dealt
// with before dlclose. Clearing the pointers keeps a second call from finalizing or closing again.
void TPackageLoader::Unload(TPackage& Package) noexcept {
  UnregisterPackageClasses(Package.Name());
  if (Package.FFinalize) Package.FFinalize();
  Package.FFinalize = nullptr;
  if (Package.FHandle) dlclose(Package.FHandle);
  Package.FHandle = nullptr;
}

// Finds the package by address; one that this loader does not own is left alone. The object is
// destroyed on return, so references to it, Package included, end here.
void TPackageLoader::UnloadPackage(TPackage& Package) {
  for (auto it = FPackages.begin(); it != FPackages.end(); ++it) {
    if (it->get() != &Package) continue;
    std::unique_ptr<TPackage> owned = std::move(*it);
    FPackages.erase(it);
    Unload(*owned);
    return;
  }
}

}  // namespace host
