// Unit qrvRegister: puts TQRVTablewright on the component palette.
#pragma once

#include "registration/qrvexport.h"

namespace qrvRegister {

// Called by the design environment when the package is installed: registers the one
// class TQRVTablewright on the palette page "Quorvane", and nothing else. Passes on the
// host's exception when the palette refuses the class.
QRV_EXPORT void Register();

}  // namespace qrvRegister
