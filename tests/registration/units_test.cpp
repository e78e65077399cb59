// A program that links the component units itself, as the demo does, works without
// either package: it creates the component, analyses a statement, and registers and
// streams the component through its own class reference.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "component/qrvtablewright.h"
#include "component/qrvtablewright_published.h"
#include "host/packages.h"
#include "host/streaming.h"

namespace {

using qrvTablewright::TQRVTablewright;

std::string Maps() {
  std::ifstream in("/proc/self/maps");
  std::ostringstream s;
  s << in.rdbuf();
  return std::move(s).str();
}

TEST(ComponentUnits, WorkWithoutEitherPackage) {
  host::TComponent form(nullptr);
  TQRVTablewright t(&form);
  t.Parse("CREATE TABLE Emp (EmpNo INTEGER UNIQUE, HireDate DATE NOT NULL)");
  EXPECT_EQ(t.TableName(), "Emp");
  EXPECT_EQ(t.Columns().Count(), 2);
  EXPECT_EQ(t.Constraints().Count(), 1);

  const host::TComponentClass& cls = qrvTablewright::TQRVTablewrightClass();
  host::RegisterComponents("Quorvane", {&cls});
  EXPECT_EQ(host::FindComponentClass("TQRVTablewright"), &cls);
  t.SetName("Tablewright1");
  t.SetTableLevel(7);
  EXPECT_EQ(host::WriteComponent(t, cls),
            "object Tablewright1: TQRVTablewright\n"
            "  TableLevel = 7\n"
            "  UseUniqueIndexes = True\n"
            "end\n");
  host::UnregisterPackageClasses("");

  EXPECT_EQ(host::LibModuleList(), nullptr);
  std::string maps = Maps();
  EXPECT_EQ(maps.find("QrvLib4"), std::string::npos);
  EXPECT_EQ(maps.find("QrvLib3"), std::string::npos);
}

}  // namespace
