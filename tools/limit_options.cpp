// The statement limits of the subcommands that run statements.
#include <CLI/CLI.hpp>

#include "engine/sql/session.h"
#include "tools/commands.h"

namespace tools {

// The options write straight into `options`, so it must outlive the parse. The checks refuse
// negative input, which leaves negative values free to mean "not given".
void AddLimitOptions(CLI::App& command, LimitOptions& options) {
  command.add_option("--timeout", options.timeoutSeconds,
                     "Seconds a statement may run before it is stopped (0: no limit; default 60 or TW_SQL_TIMEOUT)")
      ->check(CLI::NonNegativeNumber);
  command.add_option("--memory-limit", options.memoryMib,
                     "MiB of memory SQLite may hold, for all statements together (0: no limit; default 1024 or TW_SQL_MEMORY)")
      ->check(CLI::NonNegativeNumber);
}

void ApplyLimits(const LimitOptions& options) {
  engine::sql::Limits limits = engine::sql::DefaultLimits();
  if (options.timeoutSeconds >= 0) limits.timeoutMs = static_cast<int64_t>(options.timeoutSeconds * 1000);
  // The cast comes before the shift so that it runs in 64 bits: 1024 MiB becomes 1073741824 bytes.
  if (options.memoryMib >= 0) limits.memoryBytes = static_cast<int64_t>(options.memoryMib) << 20;
  engine::sql::SetDefaultLimits(limits);
}

}  // namespace tools
