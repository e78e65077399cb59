// tablewright design, run as a program: its output and exit status.
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/common/scratch_dir.h"

namespace {

// One finished run of the command. The tests compare out and err whole, so a changed space or line
// order fails them; status is -1 when the run did not end by a normal exit.
struct DesignRun {
  int status;
  std::string out;
  std::string err;
};

// Reads the file byte for byte. A file that cannot be opened gives an empty string, not an error,
// so a missing output looks like an empty one.
std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return std::move(s).str();
}

// Runs the program through the shell with both streams redirected to files, then reads them back
// while scratch still exists. args goes in unquoted, so the shell splits it into several
// arguments; a path with a blank in it would be split too.
DesignRun Design(const std::string& args) {
  twtest::ScratchDir scratch("tw_design_test_");
  const std::filesystem::path dir = scratch.path();
  std::string cmd = std::string("'") + TABLEWRIGHT_FILE + "' design " + args + " >'" +
                    (dir / "out").string() + "' 2>'" + (dir / "err").string() + "'";
  int raw = std::system(cmd.c_str());
  // system returns a wait status, not the exit code, so it must be unpacked before a test compares
  // it with 0, 1 or 2.
  return DesignRun{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(dir / "out"), Slurp(dir / "err")};
}

const std::string kPalette =
    "palette\n"
    "  page Quorvane\n"
    "    TQRVTablewright\n"
    "      TableLevel: Integer, stored, no default\n"
    "      BeforeParsing: TNotifyEvent, stored, written when assigned\n"
    "      AfterParsing: TNotifyEvent, stored, written when assigned\n"
    "      UseUniqueIndexes: Boolean, stored, no default\n";

const std::string kAliases =
    "  unit aliases: WinTypes=Windows;WinProcs=Windows;DbiTypes=BDE;DbiProcs=BDE;DbiErrs=BDE;\n";

TEST(DesignCommand, LoadsQrvLib4AndPrintsThePalette) {
  DesignRun r = Design(QRVLIB4_FILE);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, std::string("package QrvLib4 (") + QRVLIB4_FILE + ")\n" +
                       "  requires: VCLDB40, vcl40\n"
                       "  contains: QrvLib4, qrvParser, qrvTablewright, qrvRegister, SysInit\n"
                       "  usage: design time and run time, never rebuilt implicitly\n"
                       "  version: file 1.0.0.0, product 1.0.0.0, language 1033, code page 1252\n"
                       "    CompanyName: \n"
                       "    FileDescription: \n"
                       "    FileVersion: 1.0.0.0\n"
                       "    InternalName: \n"
                       "    LegalCopyright: \n"
                       "    LegalTrademarks: \n"
                       "    OriginalFilename: \n"
                       "    ProductName: \n"
                       "    ProductVersion: 1.0.0.0\n"
                       "    Comments: \n" +
                       kAliases + "  units initialized: 10\n" + kPalette);
}

TEST(DesignCommand, Version3HostStreamsAndReportsTheRefusedPackage) {
  DesignRun r = Design(std::string("--host 3 --stream ") + QRVLIB3_FILE + " " + QRVLIB4_FILE);
  EXPECT_EQ(r.status, 1) << "one package was refused";
  EXPECT_EQ(r.err,
            "error: Package \"QrvLib4\" requires VCLDB40, vcl40, but this version 3 host "
            "provides vcl30, VCLDB30\n");
  // TableLevel and UseUniqueIndexes have no default, so they are written even at 0 and True; the
  // two events are unassigned and left out. The refused package adds nothing to this stream.
  EXPECT_EQ(r.out, std::string("package QrvLib3 (") + QRVLIB3_FILE + ")\n" +
                       "  requires: VCLDB30, vcl30\n"
                       "  contains: QrvLib3, qrvParser, qrvTablewright, qrvRegister, SysInit\n"
                       "  usage: design time only\n"
                       "  version: none\n" +
                       kAliases + "  units initialized: 10\n" + kPalette +
                       "stream TQRVTablewright\n"
                       "object QRVTablewright1: TQRVTablewright\n"
                       "  TableLevel = 0\n"
                       "  UseUniqueIndexes = True\n"
                       "end\n");
}

TEST(DesignCommand, NoPackageLoadedIsAFailure) {
  DesignRun r = Design("/nonexistent/QrvLib9.so");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "error: Cannot read package \"/nonexistent/QrvLib9.so\": No such file or directory\n");
  // The palette heading is printed even when nothing was loaded, so out is not empty here.
  EXPECT_EQ(r.out, "palette\n");
  // The literals join only because QRVLIB4_FILE expands to a string literal. Status 2 keeps an
  // unaccepted host version apart from the 1 of a package that failed to load.
  EXPECT_EQ(Design("--host 5 " QRVLIB4_FILE).status, 2);
}

}  // namespace
