// Dataset base classes of the host framework (unit DB).
#pragma once

#include "host/classes.h"

namespace host {

// Base of every dataset. Owned by AOwner when one is given.
class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* AOwner) : TComponent(AOwner) {}
  std::string ClassName() const override { return "TDataSet"; }
};

}  // namespace host
