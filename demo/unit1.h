// Unit Unit1: the example browser, the demo's main window. It lists five examples, shows
// the chosen one's description and one script panel per script file, and creates the
// example's tables one at a time or all at once. Every file is looked up by its name in
// the current directory: n.txt, n_m.sql (m = 0, 1, ... up to the first missing number),
// readme.txt and supportedsyntax.txt.
#pragma once

#include <QChar>
#include <QObject>
#include <QPushButton>
#include <QWidget>

#include "demo/controls.h"

namespace demo {

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // Builds the form and runs FormCreate: the list is filled and example 1 is on view. An
  // error of FormCreate is shown (RunHandler); the form is built all the same.
  explicit TForm1(QWidget* parent = nullptr);

  // The form's controls, each also findable by its name as its object name.
  Panel* Panel2;
  Panel* Panel3;
  StringGrid* StringGrid1;
  Panel* Panel1;
  Panel* Panel4;
  Panel* pExample;
  Panel* Panel5;
  Memo* Memo2;
  QPushButton* BitBtn1;
  Memo* mExample;
  Panel* Panel6;
  ScrollBox* ScrollBox1;
  Panel* Panel7;
  QPushButton* BitBtn2;
  QPushButton* BitBtn4;

  // Event handlers, bound as in the form. Each lets its errors pass; the binding shows
  // them (RunHandler).
  void FormCreate(QObject* Sender);
  void StringGrid1SelectCell(QObject* Sender, int ACol, int ARow, bool& CanSelect);
  void StringGrid1Click(QObject* Sender);
  void StringGrid1KeyDown(QObject* Sender, int Key);
  void StringGrid1KeyPress(QObject* Sender, QChar Key);
  void StringGrid1KeyUp(QObject* Sender, int Key);
  void bCreateAllClick(QObject* Sender);
  void BitBtn2Click(QObject* Sender);
  void BitBtn4Click(QObject* Sender);

 private:
  // Replaces what is on view by example n.
  void ShowExample(int n);
  // Frees every script panel, last first.
  void ClearScriptPanels();
  // Runs every script panel in the order they were made, then reports success; the
  // first error ends the run and passes to the caller. With no panel it says that
  // nothing was created, and which file was missing.
  void CreateAllTables();

  void BuildControls();
  void BindEvents();
  void FitToFont();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  int FPanel4Height = 146;  // the description strip's height at the designed window size
};

}  // namespace demo
