/*
 * Keeps one static table of paired start and stop functions and hands it to the host through three
 * C entry points. Initialize walks the table forward and Finalize walks it backward, so each unit
 * is stopped before the units started ahead of it. The three own units each pass a counter to the
 * host, while the other rows point straight at functions defined elsewhere. The description in the
 * table is the one from the package source linked into the same library.
 */
#include "registration/qrvpackage.h"

#include <iterator>

#include "host/packages.h"
#include "registration/sysinit.h"

namespace qrvPackage {

namespace {

// The own units' parts hold nothing but the host's once-only counter.
host::TUnitCounter gQrvParser{"qrvParser", 0};
host::TUnitCounter gQrvTablewright{"qrvTablewright", 0};
host::TUnitCounter gQrvRegister{"qrvRegister", 0};

void QrvParserInitialization() { host::InitializeUnit(gQrvParser); }
void QrvParserFinalization() { host::FinalizeUnit(gQrvParser); }
void QrvTablewrightInitialization() { host::InitializeUnit(gQrvTablewright); }
void QrvTablewrightFinalization() { host::FinalizeUnit(gQrvTablewright); }
void QrvRegisterInitialization() { host::InitializeUnit(gQrvRegister); }
void QrvRegisterFinalization() { host::FinalizeUnit(gQrvRegister); }

// Host units first (the start-up unit compiled into the library, then those of the
// required packages in their initialization order), then the package's own units.
const host::TPackageUnitEntry kUnits[] = {
    {&sysInit::Initialization, &sysInit::Finalization},
    {&host::units::SysUtilsInitialization, &host::units::SysUtilsFinalization},
    {&host::units::ClassesInitialization, &host::units::ClassesFinalization},
    {&host::units::TypInfoInitialization, &host::units::TypInfoFinalization},
    {&host::units::PackagesInitialization, &host::units::PackagesFinalization},
    {&host::units::DBInitialization, &host::units::DBFinalization},
    {&host::units::DBTablesInitialization, &host::units::DBTablesFinalization},
    {&QrvParserInitialization, &QrvParserFinalization},
    {&QrvTablewrightInitialization, &QrvTablewrightFinalization},
    {&QrvRegisterInitialization, &QrvRegisterFinalization},
};

// std::size(kUnits) gives the loader the entry count, ten for the rows above, so a new row is
// counted by itself.
const host::TPackageInfoTable kTable{host::kPackageInfoMagic,
                                     static_cast<std::uint32_t>(std::size(kUnits)), kUnits,
                                     kPackageDescription};

}  // namespace

}  // namespace qrvPackage

const host::TPackageInfoTable* GetPackageInfoTable() { return &qrvPackage::kTable; }

int Initialize() {
  for (const host::TPackageUnitEntry& unit : qrvPackage::kUnits) unit.Initialization();
  return 0;
}

int Finalize() {
  // Ends with sysInit::Finalization, the first entry that was started.
  for (auto it = std::rbegin(qrvPackage::kUnits); it != std::rend(qrvPackage::kUnits); ++it)
    it->Finalization();
  return 0;
}
