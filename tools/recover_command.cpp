// tablewright recover: what an interrupted change left in a directory's journal
// (TABLEWRIGHT.JNL): played back when it can be, or, with --discard-journal, kept aside
// and given up so that the directory can be used again.
#include <CLI/CLI.hpp>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "engine/dbi_messages.h"
#include "engine/engine_messages.h"
#include "engine/errors.h"
#include "engine/journal.h"
#include "tools/commands.h"

namespace tools {

namespace {

struct RecoverOptions {
  std::string dir = ".";
  bool discard = false;
};

// Joins the names with ", " for the report, passing each through Printable; an empty list reads
// "(none)" so the sentence around it still makes sense.
std::string Files(const std::vector<std::string>& files) {
  if (files.empty()) return "(none)";
  std::string s;
  for (const std::string& f : files) s += (s.empty() ? "" : ", ") + engine::messages::Printable(f);
  return s;
}

// Reports the outcome on standard output and returns normally for each of them; failures leave as
// exceptions, which main prints and turns into the failure status.
void Run(const RecoverOptions& o) {
  using Outcome = engine::Journal::Recovery::Outcome;
  // A mistyped directory is an error, not a directory without a journal.
  std::error_code ec;
  // With an error code passed in, is_directory returns false instead of throwing, so a path that
  // cannot be examined ends in the same error as one that is no directory.
  if (!std::filesystem::is_directory(o.dir, ec))
    throw engine::EngineError(engine::ErrorCode::kNoSuchFile, {}, {}, o.dir)
        .WithDetail(engine::dbi_messages::NotADirectory(o.dir));
  engine::Journal::Recovery r = engine::Journal::Recover(nullptr, o.dir, o.discard);
  const std::string& j = r.journal;
  switch (r.outcome) {
    case Outcome::kNoJournal:
      std::cout << j << ": no journal, nothing to recover\n";
      break;
    case Outcome::kIdle:
      std::cout << j << ": idle, nothing to recover\n";
      break;
    case Outcome::kPlayedBack:
      std::cout << j << ": played back the interrupted change (" << r.records << " records); files put back: "
                << Files(r.files) << "\n";
      break;
    case Outcome::kDiscarded:
      std::cout << j << ": held an interrupted change (" << r.records << " records that check) of the files "
                << Files(r.files) << "\n";
      // The reason is printed only when Recover gave one, as a discarded journal may come without
      // it.
      if (!r.problem.empty()) std::cout << j << ": it cannot be played back: " << r.problem << "\n";
      std::cout << j << ": discarded without playing anything back; its bytes are kept in " << r.setAside
                << "; the tables keep what the interrupted change left in them\n";
      break;
  }
}

}  // namespace

void AddRecoverCommand(CLI::App& app) {
  // Shared ownership keeps the options alive after this function returns: the parser writes into
  // them later, and the callback holds its own copy of the pointer.
  auto opts = std::make_shared<RecoverOptions>();
  CLI::App* cmd = app.add_subcommand(
      "recover", "Play back the journal an interrupted change left in a directory, or set it aside");
  cmd->add_option("--dir", opts->dir, "Directory holding the tables and their journal (default: current directory)");
  cmd->add_flag("--discard-journal", opts->discard,
                "Do not play the journal back: keep its bytes in TABLEWRIGHT-DISCARDED-n.JNL beside it and mark it "
                "idle (for a journal that cannot be played back)");
  cmd->callback([opts] {
    Run(*opts);
    // Reached only when Run did not throw.
    ExitStatus() = 0;
  });
}

}  // namespace tools
