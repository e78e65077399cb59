// tablewright: the command line over the component and the engine.
#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>

#include "tools/commands.h"

namespace tools {
int& ExitStatus() {
  static int status = 0;
  return status;
}
}  // namespace tools

int main(int argc, char** argv) {
  CLI::App app{"tablewright: build and inspect Paradox tables from extended CREATE TABLE statements"};
  app.require_subcommand(1);
  app.set_help_all_flag("--help-all", "Show help for every subcommand");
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
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int rc = app.exit(e);
    return rc == 0 ? 0 : 2;
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << "\n";
    return 1;
  }
  return tools::ExitStatus();
}
