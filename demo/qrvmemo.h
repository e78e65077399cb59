// Unit qrvMemo: the script panel. A panel showing one script in an editable memo beside a
// "Create table" button; it owns its own query component, which runs the script.
#pragma once

#include <QPushButton>
#include <QString>
#include <memory>
#include <string>

#include "component/qrvtablewright.h"
#include "demo/controls.h"

namespace demo {

class TQRVMemo : public Panel {
  Q_OBJECT

 public:
  // Builds the panel (300 x 125, and the button wider where the font needs it) with its memo, its button strip and its query component,
  // all owned by the panel: freeing the panel frees them. AOwner is the panel's owner
  // and parent.
  explicit TQRVMemo(QWidget* AOwner);
  ~TQRVMemo() override;

  // Replaces the memo's lines by the file's and makes the panel tall enough to show them
  // all (never less than 125). Throws host::EFOpenError when the file cannot be read;
  // the memo then keeps its text.
  void LoadScript(const std::string& FileName);
  // Runs the memo's lines, as they are now, on the query component. Errors of the
  // component (parse and engine errors) pass to the caller; no message is shown. True
  // when the lines were an extended CREATE TABLE, false when they ran as a plain statement.
  bool RunScript();
  // The button's click: RunScript, then the message naming the table the component
  // stored, or, for a plain statement, how many rows it changed. Errors pass to the
  // caller, and then no message is shown.
  void CreateTableClick(QObject* Sender);

  Memo* ScriptMemo() const { return FScriptMemo; }
  QPushButton* CreateButton() const { return FCreateButton; }
  qrvTablewright::TQRVTablewright& TableQuery() const { return *FTableQuery; }
  Panel* ButtonPanel() const { return FButtonPanel; }

 private:
  static constexpr int kDesignedHeight = 125;
  void FitToScript();

  Memo* FScriptMemo;
  QPushButton* FCreateButton;
  std::unique_ptr<qrvTablewright::TQRVTablewright> FTableQuery;
  Panel* FButtonPanel;
};

}  // namespace demo
