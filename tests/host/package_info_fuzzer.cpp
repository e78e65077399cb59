// Fuzzes what the design environment reads from outside: package files (ELF section
// lookup and the description text) and streamed component text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/exceptions.h"
#include "host/package_info.h"
#include "host/streaming.h"
#include "host/sysutils.h"
#include "tests/host/design_test_component.h"

// The input goes to three readers in turn, each in its own try block, so that input refused by one
// still reaches the next. Only host::Exception counts as an orderly refusal; another exception
// type leaves the function and ends the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  try {
    if (auto section = host::FindElfSection(input, host::kPackageInfoSection))
      host::ParsePackageDescription(*section);
  } catch (const host::Exception&) {
  }
  try {
    // Random bytes seldom form an ELF image holding the wanted section, so the description parser
    // also gets the raw input.
    host::ParsePackageDescription(input);
  } catch (const host::Exception&) {
  }
  try {
    host::TComponent root(nullptr);
    host::ReadComponent(
        input,
        [](const std::string& name) -> const host::TComponentClass* {
          return host::SameText(name, "TGadget") ? &host::testing_support::GadgetClass() : nullptr;
        },
        root, [](const std::string&) { return host::TNotifyEvent([](host::TObject*) {}); });
  } catch (const host::Exception&) {
  }
  return 0;
}
