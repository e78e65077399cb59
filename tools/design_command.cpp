// tablewright design: loads component library packages as the design environment does
// (a design-time load into a host of version 3 or 4) and prints the palette; with
// --stream also creates each component, streams it out and back in, and prints the text.
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "host/exceptions.h"
#include "host/packages.h"
#include "host/streaming.h"
#include "tools/commands.h"

namespace tools {

namespace {

// Loads the named packages through one loader, prints what each describes, and then prints the
// palette once. The palette comes from the host's shared list, not from the loader, so it is read
// after the last package has been tried. With streaming on, the same list is walked again and each
// class goes through a write, read and write cycle. Faults are printed to the error stream and
// remembered in a flag, so the remaining packages and classes are still handled before the exit
// status becomes 1.
struct DesignOptions {
  int host = 4;
  bool stream = false;
  std::vector<std::string> packages;
};

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) out += (out.empty() ? "" : ", ") + s;
  return out;
}

// The design-only flag is tested first and wins if both restrictions are set; with neither, the
// package serves both times. The never-build flag is independent and only adds to the text.
std::string UsageText(unsigned usage) {
  std::string text = (usage & host::puDesignOnly) ? "design time only"
                     : (usage & host::puRunOnly)  ? "run time only"
                                                  : "design time and run time";
  if (usage & host::puNeverBuild) text += ", never rebuilt implicitly";
  return text;
}

void PrintPackage(const host::TPackage& package, std::ostream& out) {
  const host::TPackageDescription& d = package.Description();
  out << "package " << d.Name << " (" << package.FileName() << ")\n";
  out << "  requires: " << Join(d.Requires) << "\n";
  out << "  contains: " << Join(d.Contains) << "\n";
  out << "  usage: " << UsageText(d.Usage) << "\n";
  // Version information is optional and must be tested before it is dereferenced.
  if (d.Version) {
    out << "  version: file " << host::VersionText(d.Version->FileVersion) << ", product "
        << host::VersionText(d.Version->ProductVersion) << ", language " << d.Version->Language
        << ", code page " << d.Version->CodePage << "\n";
    for (const auto& [key, value] : d.Version->Texts) out << "    " << key << ": " << value << "\n";
  } else {
    out << "  version: none\n";
  }
  out << "  unit aliases: " << d.UnitAliases << "\n";
  out << "  units initialized: " << package.InfoTable().UnitCount << "\n";
}

std::string PropertyText(const host::TPropInfo& p) {
  std::string text = p.Name + ": " + p.TypeName + (p.Stored ? ", stored" : ", not stored");
  // Methods are settled before the default is looked at, since an event is written when it is
  // assigned and has no ordinal default to compare with.
  if (p.Kind == host::tkMethod) return text + ", written when assigned";
  if (!p.Default) return text + ", no default";
  // An enumeration default is shown as a Boolean, 0 as False and other values as True; other kinds
  // show the number itself.
  return text + ", default " + (p.Kind == host::tkEnumeration ? (*p.Default ? "True" : "False")
                                                               : std::to_string(*p.Default));
}

void PrintPalette(std::ostream& out) {
  out << "palette\n";
  for (const host::TPalettePage& page : host::PalettePages()) {
    out << "  page " << page.Name << "\n";
    for (const host::TComponentClass* cls : page.Classes) {
      out << "    " << cls->ClassName << "\n";
      for (const host::TPropInfo& p : cls->Properties) out << "      " << PropertyText(p) << "\n";
    }
  }
}

// Creates each component on a form, writes it, reads the text into a second form and
// writes that again; the two texts must agree. Returns false on a fault.
bool StreamComponents(std::ostream& out) {
  bool ok = true;
  // The reader meets class names in the text and uses this to turn them back into registered
  // classes.
  auto find = [](const std::string& name) { return host::FindComponentClass(name); };
  // A fresh form has no methods to bind events to.
  host::TMethodResolver noMethods = [](const std::string&) { return host::TNotifyEvent(); };
  for (const host::TPalettePage& page : host::PalettePages()) {
    for (const host::TComponentClass* cls : page.Classes) {
      try {
        // Each class gets two new forms, so names cannot clash between classes. Both stay in scope
        // until the texts have been compared.
        host::TComponent form(nullptr);
        host::TComponent* component = cls->Create(form);
        std::string name = cls->ClassName;
        // Drops the type prefix, so a class TSample gets the component name Sample1. The length
        // test keeps a class called just T from losing its whole name.
        if (name.size() > 1 && name[0] == 'T') name.erase(0, 1);
        component->SetName(name + "1");
        std::string text = host::WriteComponent(*component, *cls);
        host::TComponent copy(nullptr);
        host::TComponent* back = host::ReadComponent(text, find, copy, noMethods);
        // Written with the same class as the first time, so a difference comes from the reading or
        // from the state of the copy. A property missing from both texts goes unnoticed.
        std::string again = host::WriteComponent(*back, *cls);
        // The first text is printed before the comparison, so it appears even when the copy
        // differs.
        out << "stream " << cls->ClassName << "\n" << text;
        if (again != text) {
          std::cerr << "error: " << cls->ClassName << " reads back as\n" << again;
          ok = false;
        }
      } catch (const host::Exception& e) {
        // The handler sits inside the loop, so a class that fails does not keep the following ones
        // from being tried.
        std::cerr << "error: " << cls->ClassName << ": " << e.what() << "\n";
        ok = false;
      }
    }
  }
  return ok;
}

int RunDesign(const DesignOptions& options) {
  // Stays in scope until the palette and the streaming are done, because both work with classes
  // that the loaded packages provide.
  host::TPackageLoader loader(options.host);
  bool ok = true;
  for (const std::string& file : options.packages) {
    try {
      PrintPackage(loader.LoadPackage(file, host::lkDesignTime), std::cout);
    } catch (const host::EPackageError& e) {
      // Only package errors are absorbed here; other exceptions end the command.
      std::cerr << "error: " << e.what() << "\n";
      ok = false;
    }
  }
  PrintPalette(std::cout);
  // Streaming runs only on request. It can clear the flag but never sets it again, so an earlier
  // load failure still counts.
  if (options.stream && !StreamComponents(std::cout)) ok = false;
  std::cout.flush();
  return ok ? 0 : 1;
}

}  // namespace

void AddDesignCommand(CLI::App& app) {
  auto options = std::make_shared<DesignOptions>();
  CLI::App* cmd = app.add_subcommand(
      "design", "Load component library packages as the design environment does and print the palette");
  // Values other than 3 and 4 are refused during parsing, so RunDesign does not test the version
  // again.
  cmd->add_option("--host", options->host, "Version of the host framework (3 or 4)")
      ->check(CLI::IsMember({3, 4}))
      ->default_val(4);
  cmd->add_flag("--stream", options->stream,
                "Also create each component, stream it out and back, and print the text");
  cmd->add_option("PACKAGE", options->packages, "Package library files")->required();
  cmd->callback([options] { ExitStatus() = RunDesign(*options); });
}

}  // namespace tools
