// The host's run time for component library packages: the module list, the
// initialization counters of units, the component palette with RegisterComponents,
// and the package loader.
//
// Packages are shared libraries built against this host layer. They take the entry
// points marked "imported by packages" from the host process (the design environment
// links tw_host_design, which exports exactly those; see design_exports.list), so that
// every package registers into the one palette and module list of its host.
//
// The palette and the module list are the process's own, shared by every loader; none
// of this is thread-safe (a design environment loads packages on one thread).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/package_info.h"
#include "host/typinfo.h"

namespace host {

// ---- Module list (imported by packages) --------------------------------------------

extern "C" {
// A loaded package's module record, held by the package itself.
struct TLibModule {
  TLibModule* Next;
  const char* Name;  // the package's name
  TGetPackageInfoTable InfoTable;
};
}

// Called by a package's load entry: links Module into the module list. Never throws.
void RegisterModule(TLibModule* Module) noexcept;
// Called by a package's unload entry: unlinks Module. Never throws.
void UnregisterModule(TLibModule* Module) noexcept;
// The most recently registered module first; nullptr when none.
const TLibModule* LibModuleList() noexcept;
// The registered module of the package named Name (ASCII case ignored), or nullptr.
const TLibModule* FindModule(std::string_view Name) noexcept;

// ---- Unit initialization (imported by packages) ------------------------------------

// The once-only counter of one unit: its initialization part runs on the first call of
// a package's Initialize that lists the unit, its finalization part when the last
// Finalize that listed it comes back down to zero.
struct TUnitCounter {
  const char* UnitName;
  int Count;
};

// Counts one initialization call of a unit; the first one is recorded in UnitEvents().
void InitializeUnit(TUnitCounter& Unit) noexcept;
// Counts one finalization call; the one that brings the count back to zero is recorded.
// A finalization without a matching initialization does nothing.
void FinalizeUnit(TUnitCounter& Unit) noexcept;

// The parts that ran so far in this process, in order: "<Unit> initialization" and
// "<Unit> finalization". For the design environment's diagnostics and for tests.
std::vector<std::string> UnitEvents();

// Initialization and finalization parts of the host units a package can use, each
// guarded by its counter. A package's unit table lists those it uses, in this order.
namespace units {
void SysUtilsInitialization() noexcept;
void SysUtilsFinalization() noexcept;
void ClassesInitialization() noexcept;
void ClassesFinalization() noexcept;
void TypInfoInitialization() noexcept;
void TypInfoFinalization() noexcept;
void PackagesInitialization() noexcept;
void PackagesFinalization() noexcept;
void DBInitialization() noexcept;
void DBFinalization() noexcept;
void DBTablesInitialization() noexcept;
void DBTablesFinalization() noexcept;
}  // namespace units

// ---- Component palette --------------------------------------------------------------

// A palette page: its name and its component classes in registration order.
struct TPalettePage {
  std::string Name;
  std::vector<const TComponentClass*> Classes;
};

// Imported by packages. Puts each class on the palette page Page (created when absent,
// pages in order of creation). The classes must outlive their registration (a package
// is unregistered before it is unloaded). Throws Exception when a class name is
// already on the palette or a class is null; classes before the faulty one stay.
void RegisterComponents(const std::string& Page,
                        const std::vector<const TComponentClass*>& ComponentClasses);

// The palette's pages, in order of creation.
const std::vector<TPalettePage>& PalettePages();
// The class registered under ClassName (ASCII case ignored), or nullptr.
const TComponentClass* FindComponentClass(std::string_view ClassName);
// Removes every class registered while the package Package was being installed; pages
// left empty go too.
void UnregisterPackageClasses(std::string_view Package);

// ---- Package loader -----------------------------------------------------------------

// A design-time load installs a package in the design environment (its units' Register
// put components on the palette); a run-time load makes a package's classes and
// routines available to a running program (no Register).
enum TLoadKind { lkDesignTime, lkRunTime };

// One loaded package. Unloaded by its loader.
class TPackage {
 public:
  const std::string& Name() const { return FDescription.Name; }
  const std::string& FileName() const { return FFileName; }
  const TPackageDescription& Description() const { return FDescription; }
  TLoadKind LoadKind() const { return FLoadKind; }
  // The library's unit initialization table.
  const TPackageInfoTable& InfoTable() const { return *FTable; }
  // dlsym on the library, for programs binding to a unit's routines by name.
  void* Symbol(const std::string& MangledName) const;

 private:
  friend class TPackageLoader;
  TPackage() = default;
  std::string FFileName;
  TPackageDescription FDescription;
  TLoadKind FLoadKind = lkDesignTime;
  void* FHandle = nullptr;
  const TPackageInfoTable* FTable = nullptr;
  TPackageFinalize FFinalize = nullptr;
};

// The loader of one host: a host of version 4 provides the host packages vcl40 and
// VCLDB40, one of version 3 vcl30 and VCLDB30; it loads only packages that require
// nothing else.
class TPackageLoader {
 public:
  // Throws EPackageError for a version other than 3 or 4.
  explicit TPackageLoader(int HostVersion);
  // Unloads every package still loaded, last loaded first.
  ~TPackageLoader();
  TPackageLoader(const TPackageLoader&) = delete;
  TPackageLoader& operator=(const TPackageLoader&) = delete;

  int HostVersion() const { return FHostVersion; }
  // "vcl40", "VCLDB40" for version 4.
  const std::vector<std::string>& HostPackages() const { return FHostPackages; }

  // Reads the package information from the file without running any of its code and
  // refuses the package (EPackageError, nothing loaded) when it is not a package, is
  // already loaded, requires host packages this host does not provide, or its usage
  // forbids this kind of load. Then loads the library (its load entry registers its
  // module), runs Initialize and, for a design-time load, each contained unit's
  // Register. On a fault after loading, what was done is undone (palette entries,
  // Finalize, unload) and EPackageError is thrown. The package stays owned by the
  // loader.
  TPackage& LoadPackage(const std::string& FileName, TLoadKind Kind);
  // Removes the package's classes from the palette, runs Finalize and unloads it (its
  // unload entry unregisters the module). Components created from its classes must be
  // freed before.
  void UnloadPackage(TPackage& Package);

  const std::vector<std::unique_ptr<TPackage>>& Packages() const { return FPackages; }

 private:
  void Unload(TPackage& Package) noexcept;
  int FHostVersion;
  std::vector<std::string> FHostPackages;
  std::vector<std::unique_ptr<TPackage>> FPackages;
};

// Reads and parses the package information of a package file without loading it.
// Throws EPackageError as LoadPackage does for a file that is not a package.
TPackageDescription ReadPackageDescription(const std::string& FileName);

}  // namespace host
