// Main unit of QrvLib3, the package for version 3 of the host framework: design time
// only, no version block.
#include "registration/qrvpackage.h"

namespace qrvPackage {

const char kPackageName[] = "QrvLib3";

QRV_PACKAGE_INFO_SECTION const char kPackageDescription[] =
    "Tablewright package 1\n"
    "Name=QrvLib3\n"
    "Requires=VCLDB30,vcl30\n"
    "Contains=QrvLib3,qrvParser,qrvTablewright,qrvRegister,SysInit\n"
    "Usage=DesignOnly\n"
    "UnitAliases=" QRV_UNIT_ALIASES "\n";

}  // namespace qrvPackage
