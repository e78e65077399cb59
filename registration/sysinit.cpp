#include "registration/sysinit.h"

#include "host/packages.h"
#include "registration/qrvpackage.h"

namespace sysInit {

namespace {

host::TUnitCounter gSysInit{"SysInit", 0};

// Constant-initialized, so it is ready before any code of the library runs.
host::TLibModule gModule{nullptr, qrvPackage::kPackageName, &GetPackageInfoTable};

// The library's entry point: the system calls it on load and on unload.
[[gnu::constructor]] void LoadEntry() { host::RegisterModule(&gModule); }
[[gnu::destructor]] void UnloadEntry() { host::UnregisterModule(&gModule); }

}  // namespace

void Initialization() { host::InitializeUnit(gSysInit); }
void Finalization() { host::FinalizeUnit(gSysInit); }

}  // namespace sysInit
