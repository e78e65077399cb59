// tablewright: the command line over the component and the engine.
#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>

#include "tools/cli_errors.h"
#include "tools/commands.h"

namespace tools {
// The status a subcommand's callback leaves for main to return; it stays 0 unless one sets it.
int& ExitStatus() {
  static int status = 0;
  return status;
}
}  // namespace tools

int main(int argc, char** argv) {
  CLI::App app{"tablewright: build and inspect Paradox tables from extended CREATE TABLE statements"};
  app.require_subcommand(1);
  app.set_help_all_flag("--help-all", "Show help for every subcommand");
  app.set_version_flag("-V,--version", "tablewright " TW_VERSION, "Print the version and exit");
  tools::UseErrorPrefix(app);
  tools::AddCheckCommand(app);
  tools::AddDesignCommand(app);
  tools::AddExecCommand(app);
  tools::AddDescribeCommand(app);
  tools::AddDumpCommand(app);
  tools::AddSqlCommand(app);
  tools::AddShellCommand(app);
  tools::AddRecoverCommand(app);
  tools::AddExportCommand(app);
  tools::AddSchemaCommand(app);
  tools::AddImportCommand(app);
  tools::AddTablesCommand(app);
  tools::AddHelpCommand(app);
  // Runs before the parse, and a nonzero result ends the program with that status.
  if (int rc = tools::CheckSubcommandName(app, argc, argv)) return rc;
  try {
    // The callbacks run inside parse, so what a command throws lands in the handlers below.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version arrive here too, with status 0; other parse errors are folded into the
    // one usage status.
    int rc = app.exit(e);
    return rc == 0 ? 0 : tools::kExitUsage;
  } catch (const std::exception& e) {
    tools::PrintError(std::cerr, e.what());
    return tools::kExitFailure;
  }
  return tools::ExitStatus();
}
