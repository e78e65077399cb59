// A package whose unit's Register fails after putting a class on the palette: the loader
// must undo the registration, finalize and unload it.
#include "host/packages.h"

namespace {

// Builds a small package with one unit, whose Register puts TFaulty on the palette and then
// throws. The constructor and destructor entries add and remove the module as the library is
// mapped and unmapped. Initialize and the unit table lead to the same counted unit functions.
class TFaulty : public host::TComponent {
 public:
  explicit TFaulty(host::TComponent* AOwner) : host::TComponent(AOwner) {}
};

host::TUnitCounter gUnit{"faultyUnit", 0};
void UnitInitialization() { host::InitializeUnit(gUnit); }
void UnitFinalization() { host::FinalizeUnit(gUnit); }
const host::TPackageUnitEntry kUnits[] = {{&UnitInitialization, &UnitFinalization}};

// Kept in a section of its own, so a reader can find it in the file without loading the library;
// used stops the compiler dropping it.
[[gnu::section("twpkginfo"), gnu::used]] const char kDescription[] =
    "Tablewright package 1\n"
    "Name=FaultyLib\n"
    "Requires=vcl40\n"
    "Contains=FaultyLib,faultyUnit\n";
const host::TPackageInfoTable kTable{host::kPackageInfoMagic, 1, kUnits, kDescription};

}  // namespace

extern "C" const host::TPackageInfoTable* GetPackageInfoTable() { return &kTable; }
extern "C" int Initialize() {
  UnitInitialization();
  return 0;
}
extern "C" int Finalize() {
  UnitFinalization();
  return 0;
}

namespace {
host::TLibModule gModule{nullptr, "FaultyLib", &GetPackageInfoTable};
[[gnu::constructor]] void LoadEntry() { host::RegisterModule(&gModule); }
[[gnu::destructor]] void UnloadEntry() { host::UnregisterModule(&gModule); }
}  // namespace

namespace faultyUnit {
void Register() {
  // Static, because the palette is handed a pointer to it.
  static const host::TComponentClass cls = host::ComponentClass<TFaulty>("TFaulty", {});
  host::RegisterComponents("Faulty", {&cls});
  throw host::Exception("the unit refuses to register");
}
}  // namespace faultyUnit
