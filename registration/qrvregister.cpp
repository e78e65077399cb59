/*
 * Hands the host a one-element list holding the address of the component's class object.
 */
#include "registration/qrvregister.h"

#include "component/qrvtablewright_published.h"
#include "host/packages.h"

namespace qrvRegister {

void Register() {
  std::vector<const host::TComponentClass*> classes{&qrvTablewright::TQRVTablewrightClass()};
  host::RegisterComponents("Quorvane", classes);
}

}  // namespace qrvRegister
