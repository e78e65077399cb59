// The one export macro of the packages: everything in registration/ is hidden unless
// marked QRV_EXPORT. The linker's version script (qrvlib.map) then keeps exactly the
// units' namespaces and the package entry points in the dynamic symbol table.
#pragma once

#define QRV_EXPORT __attribute__((visibility("default")))
