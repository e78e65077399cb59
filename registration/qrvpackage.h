// The main unit shared by the packages QrvLib4 and QrvLib3: the unit initialization
// table, the entry points the host's loader calls, and the load/unload entry. Each
// package's own source defines its name and description (qrvlib4.cpp, qrvlib3.cpp).
#pragma once

#include "host/package_info.h"
#include "registration/qrvexport.h"

// The build option of unit aliases both packages record (old unit names mapped to
// current ones; no effect at run time).
#define QRV_UNIT_ALIASES "WinTypes=Windows;WinProcs=Windows;DbiTypes=BDE;DbiProcs=BDE;DbiErrs=BDE;"

// Places a package's description in the section the loader reads from the file.
#define QRV_PACKAGE_INFO_SECTION [[gnu::section("twpkginfo"), gnu::used]]

namespace qrvPackage {

// Defined by each package's own source.
extern const char kPackageName[];
extern const char kPackageDescription[];  // in the package-information section

}  // namespace qrvPackage

extern "C" {
// The package-information table: the description and the unit initialization table.
QRV_EXPORT const host::TPackageInfoTable* GetPackageInfoTable();
// Runs the initialization parts of the table, first to last (each unit's part runs on
// its first initialization only). Returns 0. Nothing escapes into the host.
QRV_EXPORT int Initialize();
// Runs the finalization parts in reverse order. Returns 0.
QRV_EXPORT int Finalize();
}
