/*
 * Sends each box through one stored function kept in a function-local static; ShowMessage and
 * ShowError differ only in the kind they pass. RunHandler turns whatever a handler throws into a
 * ShowError call. The caption is read from Qt's display name on each call, so InitApplication has
 * to run before the first box for the title to be set here.
 */
#include "demo/application.h"

#include <QApplication>
#include <QMessageBox>
#include <exception>

#include "demo/controls.h"
#include "demo/demo_messages.h"

namespace demo {

namespace {

void QtMessageBox(TMessageKind kind, const QString& caption, const QString& text) {
  QMessageBox box(kind == TMessageKind::Error ? QMessageBox::Critical : QMessageBox::Information,
                  caption, text, QMessageBox::Ok, QApplication::activeWindow());
  box.exec();
}

MessageBoxFunction& CurrentMessageBox() {
  static MessageBoxFunction function = QtMessageBox;
  return function;
}

}  // namespace

void InitApplication(QApplication& app) {
  app.setApplicationDisplayName(messages::ApplicationTitle());
}

QString ApplicationTitle() { return QGuiApplication::applicationDisplayName(); }

MessageBoxFunction SetMessageBoxFunction(MessageBoxFunction function) {
  // Moving leaves the stored function in an unspecified state, so the next line must assign it on
  // both branches.
  MessageBoxFunction previous = std::move(CurrentMessageBox());
  CurrentMessageBox() = function ? std::move(function) : MessageBoxFunction(QtMessageBox);
  return previous;
}

void ShowMessage(const QString& text) {
  CurrentMessageBox()(TMessageKind::Information, ApplicationTitle(), text);
}

void ShowError(const QString& text) {
  CurrentMessageBox()(TMessageKind::Error, ApplicationTitle(), text);
}

void RunHandler(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    ShowError(FromHost(e.what()));
  } catch (...) {
    ShowError(messages::UnknownError());
  }
}

}  // namespace demo
