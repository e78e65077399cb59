/*
 * Joins an editable script to the query component that executes it. Each run hands over the memo's
 * lines afresh, so edits made after LoadScript count and the file on disk plays no part.
 */
#include "demo/qrvmemo.h"

#include "demo/application.h"
#include "demo/demo_messages.h"

namespace demo {

TQRVMemo::TQRVMemo(QWidget* AOwner) : Panel(AOwner) {
  FTableQuery = std::make_unique<qrvTablewright::TQRVTablewright>(nullptr);
  FTableQuery->SetUseUniqueIndexes(true);

  FScriptMemo = new Memo(this);
  FScriptMemo->setObjectName(QStringLiteral("ScriptMemo"));

  FButtonPanel = new Panel(this);
  FButtonPanel->setObjectName(QStringLiteral("ButtonPanel"));
  FButtonPanel->resize(80, FButtonPanel->height());
  Layout()->SetAlign(FButtonPanel, alRight);

  Layout()->SetAlign(FScriptMemo, alClient);
  FScriptMemo->setFont(CourierFont(7));

  FCreateButton = new QPushButton(FButtonPanel);
  FCreateButton->setObjectName(QStringLiteral("CreateButton"));
  FCreateButton->setGeometry(5, 5, 70, 25);
  FCreateButton->setText(messages::CreateTable());
  connect(FCreateButton, &QPushButton::clicked, this,
          [this] { RunHandler([this] { CreateTableClick(FCreateButton); }); });

  resize(300, 125);
  Layout()->Arrange(rect());  // a hidden widget gets its resize event only when shown
}

TQRVMemo::~TQRVMemo() = default;

void TQRVMemo::LoadScript(const std::string& FileName) { FScriptMemo->LoadFromFile(FileName); }

void TQRVMemo::RunScript() {
  // AddStrings appends, so without this Clear a second run would execute the previous script's
  // lines again ahead of the current ones.
  FTableQuery->SQL().Clear();
  host::TStringList lines;
  FScriptMemo->GetLines(lines);
  FTableQuery->SQL().AddStrings(lines);
  FTableQuery->ExecSQL();
}

void TQRVMemo::CreateTableClick(QObject*) {
  RunScript();
  // Reached only when RunScript has returned normally, so the table name belongs to the run just
  // made.
  ShowMessage(messages::TableCreated(FromHost(FTableQuery->TableName())));
}

}  // namespace demo
