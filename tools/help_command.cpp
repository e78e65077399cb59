// tablewright help [SUBCOMMAND], and the answer to a subcommand name that does not
// exist: it is named, with the nearest subcommand as a suggestion.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tools/cli_errors.h"
#include "tools/commands.h"

namespace tools {

namespace {

// Edits (insert, delete, replace, swap of neighbours) that turn a into b.
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

std::vector<std::string> SubcommandNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) names.push_back(sub->get_name());
  return names;
}

std::string Unknown(const CLI::App& app, const std::string& name) {
  std::string message = "unknown subcommand \"" + name + "\"";
  std::string best;
  size_t bestDistance = 0;
  for (const std::string& candidate : SubcommandNames(app)) {
    size_t distance = EditDistance(name, candidate);
    if (best.empty() || distance < bestDistance) best = candidate, bestDistance = distance;
  }
  // A suggestion only when it is near: at most a third of the name's letters differ.
  if (!best.empty() && bestDistance <= std::max<size_t>(1, name.size() / 3)) return message + "; did you mean " + best + "?";
  return message + "; tablewright --help lists them";
}

}  // namespace

int CheckSubcommandName(const CLI::App& app, int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') return 0;
  const std::string name = argv[1];
  for (const std::string& known : SubcommandNames(app))
    if (known == name) return 0;
  return UsageError(Unknown(app, name));
}

void AddHelpCommand(CLI::App& app) {
  auto subcommand = std::make_shared<std::string>();
  CLI::App* cmd = app.add_subcommand("help", "Show the help of the program or of one subcommand");
  cmd->add_option("SUBCOMMAND", *subcommand, "The subcommand to explain");
  CLI::App* parent = &app;
  cmd->callback([parent, subcommand] {
    if (subcommand->empty()) {
      // CLI11's help() of an application shows its selected subcommand, this one.
      std::cout << parent->get_formatter()->make_help(parent, parent->get_name(), CLI::AppFormatMode::Normal);
      ExitStatus() = 0;
      return;
    }
    for (const CLI::App* sub : parent->get_subcommands([](const CLI::App*) { return true; }))
      if (sub->get_name() == *subcommand) {
        std::cout << sub->help(parent->get_name());
        ExitStatus() = 0;
        return;
      }
    ExitStatus() = UsageError(Unknown(*parent, *subcommand));
  });
}

}  // namespace tools
