/*
 * Turns failures into a message on standard error and an exit status, so that a subcommand's body
 * can simply throw.
 */
#include "tools/cli_errors.h"

#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>
#include <ostream>

namespace tools {

void PrintError(std::ostream& err, std::string_view message) { err << "error: " << message << "\n"; }

int RunReporting(const std::function<int()>& body) {
  try {
    // Only exceptions derived from std::exception become kExitFailure; one of another type passes
    // on to the caller.
    return body();
  } catch (const std::exception& e) {
    std::cout.flush();
    PrintError(std::cerr, e.what());
  }
  return kExitFailure;
}

int UsageError(std::string_view message) {
  std::cout.flush();
  PrintError(std::cerr, message);
  return kExitUsage;
}

void UseErrorPrefix(CLI::App& app) {
  app.failure_message([](const CLI::App* failed, const CLI::Error& e) {
    return "error: " + CLI::FailureMessage::simple(failed, e);
  });
}

}  // namespace tools
