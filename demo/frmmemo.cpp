#include "demo/frmmemo.h"

#include <memory>

#include "demo/demo_messages.h"

namespace demo {

TMemoForm::TMemoForm(QWidget* AOwner) : QDialog(AOwner) {
  SetUpForm(this, QStringLiteral("MemoForm"), messages::MemoFormCaption(),
            QRect(213, 152, 604, 422));
  auto* layout = new AlignLayout(this);

  Panel1 = new Panel(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->SetBorderWidth(8);
  layout->SetAlign(Panel1, alClient);

  Memo1 = new Memo(Panel1);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  // The read-me and the syntax summary hold tables drawn with blanks: a fixed-pitch font
  // and unwrapped lines keep their columns in line.
  Memo1->setFont(CourierFont(9));
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Panel1->Layout()->SetAlign(Memo1, alClient);
}

void ShowTextFile(const QString& FileName) {
  auto form = std::make_unique<TMemoForm>();
  form->Memo1->clear();
  form->Memo1->LoadFromFile(ToHost(FileName));
  form->setWindowTitle(FileName);
  form->exec();
}

}  // namespace demo
