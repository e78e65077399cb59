// The package's start-up unit (the host's SysInit, compiled into every package): the
// library's load/unload entry and the unit's own initialization parts.
#pragma once

namespace sysInit {

void Initialization();
void Finalization();

}  // namespace sysInit
