// Every text the demo program shows of its own: captions, fixed texts and messages.
#pragma once

#include <QString>
#include <QStringList>

#include <string>

namespace demo::messages {

inline QString ApplicationTitle() { return QStringLiteral("Tablewright Demo"); }

// Main form.
inline QString Form1Caption() { return QStringLiteral("Quorvane's Tablewright demo"); }
inline QString AvailableExamples() { return QStringLiteral("Available examples"); }
inline QString ExampleCaptionAtDesignTime() { return QStringLiteral("Example 1"); }
inline QString DescriptionAtDesignTime() { return QStringLiteral("This example shows you"); }
inline QStringList CreateAllHint() {
  return {QStringLiteral("Press button below to create all "),
          QStringLiteral("tables in this example at once."),
          QStringLiteral("Press the button at the right of "),
          QStringLiteral("each script to create one table a "), QStringLiteral("time.")};
}
inline QString CreateAll() { return QStringLiteral("Create all"); }
inline QString ViewReadme() { return QStringLiteral("View readme.txt"); }
inline QString SupportedSyntax() { return QStringLiteral("Supported syntax"); }
// Row r of the example list names example r + 1.
inline QStringList ExampleNames() {
  return {QStringLiteral("Referential integrity 1"),
          QStringLiteral("Validity checks(default,minvalue and nullability)"),
          QStringLiteral("Referential integrity 2 and complex val. chk."),
          QStringLiteral("Unique constraint"), QStringLiteral("The final")};
}
inline QString AllTablesCreated() {
  return QStringLiteral("All tables in example successfully created.");
}
// Example n has no script file in dir: "Create all" built nothing and says so.
inline QString NothingToCreate(int n, const QString& dir) {
  return QStringLiteral("No tables created: example %1 has no script file (%1_0.sql) in %2.").arg(n).arg(dir);
}
// Shown in the description area when example n has neither its description nor a script
// in dir: which files were looked for, and where.
inline QString NoExampleFiles(int n, const QString& dir) {
  return QStringLiteral(
             "No files of example %1 were found in %2.\n\n"
             "Looked for %1.txt (the description) and %1_0.sql, %1_1.sql, ... (the scripts). "
             "Start wrightdemo in the folder that holds the example files (demo/examples in the "
             "source tree).")
      .arg(n)
      .arg(dir);
}

// Script panel. The spelling of "succesfully" is the program's own.
inline QString CreateTable() { return QStringLiteral("Create table"); }
inline QString TableCreated(const QString& tableName) {
  return QStringLiteral("Table \"") + tableName + QStringLiteral("\" succesfully created.");
}

// A panel's script that is not a CREATE TABLE ran as a plain statement.
inline QString StatementRan(long long rows) {
  return QStringLiteral("Statement run: %1 %2 changed.")
      .arg(rows)
      .arg(rows == 1 ? QStringLiteral("row") : QStringLiteral("rows"));
}

// Text viewer.
inline QString MemoFormCaption() { return QStringLiteral("MemoForm"); }

// Errors of the demo itself.
inline std::string InvalidCast() { return "Invalid class typecast"; }
inline QString UnknownError() { return QStringLiteral("An unknown error occurred."); }

}  // namespace demo::messages
