// How every subcommand reports a failure: each message on standard error starts with
// "error: " (later lines of a message of several lines follow as they are), a failure
// exits with 1 and a usage error with 2.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

namespace CLI {
class App;
class Error;
}  // namespace CLI

namespace tools {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Writes "error: " + message + "\n" to err.
void PrintError(std::ostream& err, std::string_view message);

// Runs a subcommand's body and returns its exit status; an exception it lets out is
// printed with PrintError (standard output flushed first, so the two keep their order)
// and gives kExitFailure.
int RunReporting(const std::function<int()>& body);

// A usage error found by a subcommand itself (after CLI11 has parsed): the message is
// printed with PrintError and the status is kExitUsage.
int UsageError(std::string_view message);

// Installs on app (and so on every subcommand added after it) CLI11's failure message
// with the "error: " prefix.
void UseErrorPrefix(CLI::App& app);

}  // namespace tools
