// Unit frmMemo: the text viewer. TMemoForm is a modal window with one editable memo;
// ShowTextFile shows a text file in it.
#pragma once

#include <QDialog>
#include <QString>

#include "demo/controls.h"

namespace demo {

class TMemoForm : public QDialog {
  Q_OBJECT

 public:
  // A window without an owner window (the application's), 604 x 422 at (213, 152).
  explicit TMemoForm(QWidget* AOwner = nullptr);

  Panel* Panel1;
  Memo* Memo1;
};

// Shows the file (a name relative to the current directory, or a path) in a new modal
// TMemoForm captioned with the name exactly as given, and returns when the window is
// closed; what was typed into it is not kept. Throws host::EFOpenError, before any window
// appears, when the file cannot be read. The form is freed on every path.
void ShowTextFile(const QString& FileName);

}  // namespace demo
