#include "demo/qrvmemo.h"

#include "demo/application.h"
#include "demo/demo_messages.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetrics>
#include <QTextBlock>
#include <cmath>
#include <QTextDocument>
#include <algorithm>

#include "component/qrvstatement.h"

namespace demo {

TQRVMemo::TQRVMemo(QWidget* AOwner) : Panel(AOwner) {
  FTableQuery = std::make_unique<qrvTablewright::TQRVTablewright>(nullptr);
  FTableQuery->SetUseUniqueIndexes(true);

  FScriptMemo = new Memo(this);
  FScriptMemo->setObjectName(QStringLiteral("ScriptMemo"));

  FButtonPanel = new Panel(this);
  FButtonPanel->setObjectName(QStringLiteral("ButtonPanel"));
  Layout()->SetAlign(FButtonPanel, alRight);

  Layout()->SetAlign(FScriptMemo, alClient);
  FScriptMemo->setFont(CourierFont(7));

  FCreateButton = new QPushButton(FButtonPanel);
  FCreateButton->setObjectName(QStringLiteral("CreateButton"));
  FCreateButton->setText(messages::CreateTable());
  // As designed (70 x 25 at 5, 5 in a strip 80 wide) unless the font needs more room.
  FCreateButton->setGeometry(5, 5, ButtonWidth(FCreateButton, 70), ButtonHeight(FCreateButton, 25));
  FButtonPanel->resize(FCreateButton->width() + 10, FButtonPanel->height());
  connect(FCreateButton, &QPushButton::clicked, this,
          [this] { RunHandler([this] { CreateTableClick(FCreateButton); }); });

  resize(300, kDesignedHeight);
  Layout()->Arrange(rect());  // a hidden widget gets its resize event only when shown
}

TQRVMemo::~TQRVMemo() = default;

void TQRVMemo::LoadScript(const std::string& FileName) {
  FScriptMemo->LoadFromFile(FileName);
  FitToScript();
}

// The panel is at least as designed, and tall enough to show every line of its script.
void TQRVMemo::FitToScript() {
  // The height the memo's layout gives one line (a little more than the font's line
  // spacing, which it rounds up).
  QTextDocument* doc = FScriptMemo->document();
  const int line = std::max(int(std::ceil(QFontMetricsF(FScriptMemo->font()).lineSpacing())),
                            int(std::ceil(doc->documentLayout()->blockBoundingRect(doc->firstBlock()).height())));
  const int lines = doc->blockCount();
  const int margins = 2 * int(FScriptMemo->document()->documentMargin()) + 2 * FScriptMemo->frameWidth() +
                      2 * ClientInset() + 4;
  resize(width(), std::max(kDesignedHeight, lines * line + margins));
}

bool TQRVMemo::RunScript() {
  FTableQuery->SQL().Clear();
  host::TStringList lines;
  FScriptMemo->GetLines(lines);
  FTableQuery->SQL().AddStrings(lines);
  const bool creates = qrvTablewright::IsCreateTableStatement(qrvTablewright::JoinStatementLines(FTableQuery->SQL()));
  FTableQuery->ExecSQL();
  return creates;
}

void TQRVMemo::CreateTableClick(QObject*) {
  if (RunScript())
    ShowMessage(messages::TableCreated(FromHost(FTableQuery->TableName())));
  else
    ShowMessage(messages::StatementRan(FTableQuery->RowsAffected()));
}

}  // namespace demo
