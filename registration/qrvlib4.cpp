// Main unit of QrvLib4, the package for version 4 of the host framework: used at design
// time and at run time, never rebuilt implicitly, with a version block.
#include "registration/qrvpackage.h"

namespace qrvPackage {

const char kPackageName[] = "QrvLib4";

QRV_PACKAGE_INFO_SECTION const char kPackageDescription[] =
    "Tablewright package 1\n"
    "Name=QrvLib4\n"
    "Requires=VCLDB40,vcl40\n"
    "Contains=QrvLib4,qrvParser,qrvTablewright,qrvRegister,SysInit\n"
    "Usage=NeverBuild\n"
    "UnitAliases=" QRV_UNIT_ALIASES "\n"
    "FileVersion=1.0.0.0\n"
    "ProductVersion=1.0.0.0\n"
    "Language=1033\n"
    "CodePage=1252\n"
    "Text.CompanyName=\n"
    "Text.FileDescription=\n"
    "Text.FileVersion=1.0.0.0\n"
    "Text.InternalName=\n"
    "Text.LegalCopyright=\n"
    "Text.LegalTrademarks=\n"
    "Text.OriginalFilename=\n"
    "Text.ProductName=\n"
    "Text.ProductVersion=1.0.0.0\n"
    "Text.Comments=\n";

}  // namespace qrvPackage
