// --code-page N of the subcommands that read tables.
#include <CLI/CLI.hpp>

#include "engine/text_codec.h"
#include "tools/commands.h"

namespace tools {

void AddCodePageOption(CLI::App& command, int& codePage) {
  command
      .add_option("--code-page", codePage,
                  "Code page of the tables' text, for a header that names a wrong one or none (default: the header's)")
      ->check(CLI::Validator(
          [](const std::string& text) -> std::string {
            // Stays 0 when std::stoi throws, for text without a leading number or one too large
            // for int, and the range test then refuses it.
            int n = 0;
            try {
              n = std::stoi(text);
            } catch (const std::exception&) {
            }
            // CLI11 takes an empty string from a validator as acceptance and other text as the
            // error.
            if (n > 0 && n < 65536 && engine::KnownCharset(engine::CharsetFor(n, {}))) return {};
            return "Unknown code page: " + text;
          },
          "CODEPAGE"));
}

}  // namespace tools
