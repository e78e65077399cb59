// What the host framework's application object gives the demo: its title, the message
// box and the default display of an error that an event handler raised. Every box of the
// program goes through one replaceable function, so that tests never block on one.
#pragma once

#include <QString>
#include <functional>

class QApplication;

namespace demo {

enum class TMessageKind { Information, Error };

// Shows one message box: its kind, its caption (the application title) and its text.
using MessageBoxFunction =
    std::function<void(TMessageKind kind, const QString& caption, const QString& text)>;

// Start-up settings of the application object: the title "Tablewright Demo".
void InitApplication(QApplication& app);
QString ApplicationTitle();

// Replaces the function that shows message boxes and returns the one it replaces; an
// empty function restores the modal Qt message box.
MessageBoxFunction SetMessageBoxFunction(MessageBoxFunction function);

// The host's message box: text in an information box captioned with the title.
void ShowMessage(const QString& text);
// The host's default error display: the error's text in an error box captioned with the
// title.
void ShowError(const QString& text);

// Runs an event handler the way the host's message loop does: an error it raises is shown
// by ShowError and the program goes on. Nothing escapes into Qt's event loop.
void RunHandler(const std::function<void()>& handler);

}  // namespace demo
