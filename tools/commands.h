// The subcommands of the tablewright command line. Each Add*Command registers one
// subcommand on the application; the callback it installs sets the exit status.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace tools {

// Exit status of the subcommand that ran (0 success, 1 failure, 2 usage error).
int& ExitStatus();

// --timeout SECONDS and --memory-limit MIB of the subcommands that run statements: the
// limits of each statement (engine::sql::Limits; unset, the engine's defaults: 60 s and
// 1024 MiB, or TW_SQL_TIMEOUT and TW_SQL_MEMORY). 0 means no limit.
struct LimitOptions {
  double timeoutSeconds = -1;  // < 0: not given
  long long memoryMib = -1;
};
void AddLimitOptions(CLI::App& command, LimitOptions& options);
// Makes the limits given the defaults of the sessions the subcommand opens.
void ApplyLimits(const LimitOptions& options);

// --code-page N: the code page of the tables' text when a header names a wrong one (or
// none); stays 0 (each table's own) when not given. Refuses one iconv does not know.
void AddCodePageOption(CLI::App& command, int& codePage);

// check: analyses statements as the component's ExecSQL would, without a database.
void AddCheckCommand(CLI::App& app);

// design: loads component library packages as the design environment does and prints
// the palette; --stream also streams each component out and back.
void AddDesignCommand(CLI::App& app);

// describe: a Paradox table's structure (fields, key, indexes, checks, links).
void AddDescribeCommand(CLI::App& app);

// describe's text (or with json its array) of the tables of dir named (every table when
// none is) on out; the shell's .describe.
void DescribeTables(const std::string& dir, const std::vector<std::string>& tables, bool json, int codePage,
                    std::ostream& out);

// dump: a Paradox table's records as CSV or JSON, or a family file's header as text.
void AddDumpCommand(CLI::App& app);

// sql: runs one SQL statement on the tables of a directory and prints its result.
void AddSqlCommand(CLI::App& app);

// shell: runs SQL statements ending in ';' from a terminal or a pipe.
void AddShellCommand(CLI::App& app);

// recover: plays back the journal an interrupted change left in a directory, or with
// --discard-journal keeps it aside and marks it idle.
void AddRecoverCommand(CLI::App& app);

// schema: the tables' design as a script that exec --script runs to rebuild them.
void AddSchemaCommand(CLI::App& app);

// schema's script for the tables of dir named (every table when none is) on script, its
// warnings on warnings; returns 3 when there are warnings, else 0. The shell's .schema.
int WriteSchema(const std::string& dir, const std::vector<std::string>& tables, std::ostream& script,
                std::ostream& warnings);

// exec: runs statement files through the component's ExecSQL on a database directory.
void AddExecCommand(CLI::App& app);

// export: every table of a directory into SQLite, CSV files or PostgreSQL.
void AddExportCommand(CLI::App& app);
// import: loads CSV, JSON Lines or a JSON array into a table through the write path.
void AddImportCommand(CLI::App& app);

// tables: the tables of a directory with their record count, level and stored rules.
void AddTablesCommand(CLI::App& app);

// help [SUBCOMMAND]: the program's help or one subcommand's.
void AddHelpCommand(CLI::App& app);
// A first argument that names no subcommand: prints the error with the nearest name as a
// suggestion and returns the usage status; 0 when there is nothing to say.
int CheckSubcommandName(const CLI::App& app, int argc, char** argv);

}  // namespace tools
