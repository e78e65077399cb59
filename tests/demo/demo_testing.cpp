/*
 * Test helpers that change something global while they live and put it back when they go: the
 * message box function and the current directory. Each restores what it found, so nested helpers
 * must be destroyed in reverse order of creation. The modal watcher polls from a timer, which
 * fires only while an event loop runs, such as the modal window's own. A failed set-up ends the
 * whole process through qFatal.
 */
#include "demo_testing.h"

#include <QApplication>
#include <QDialog>
#include <QDirIterator>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <QtTest>

namespace demo_testing {

MessageLog::MessageLog() {
  FPrevious = demo::SetMessageBoxFunction(
      [this](demo::TMessageKind kind, const QString& caption, const QString& text) {
        FBoxes.push_back({kind, caption, text});
      });
}

MessageLog::~MessageLog() { demo::SetMessageBoxFunction(std::move(FPrevious)); }

WorkDir::WorkDir() : FPrevious(QDir::currentPath()) {
  if (!FDir.isValid() || !QDir::setCurrent(FDir.path()))
    qFatal("cannot make a scratch directory the current directory");
}

// Runs before FDir is destroyed, so the directory is no longer current when it is removed.
WorkDir::~WorkDir() { QDir::setCurrent(FPrevious); }

void WorkDir::Write(const QString& name, const QByteArray& text) const {
  QFile f(FDir.filePath(name));
  if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
    qFatal("cannot write %s", qPrintable(name));
}

void WorkDir::CopyExamples() const {
  QDirIterator it(QStringLiteral(TW_SOURCE_DIR "/demo/examples"), QDir::Files);
  int copied = 0;
  while (it.hasNext()) {
    it.next();
    // QFile::copy does not overwrite, so a second call on the same directory ends in qFatal.
    if (!QFile::copy(it.filePath(), FDir.filePath(it.fileName())))
      qFatal("cannot copy %s", qPrintable(it.fileName()));
    ++copied;
  }
  if (copied == 0) qFatal("no example files found");
}

bool WorkDir::Exists(const QString& name) const {
  // The engine may write a table's file name in another letter case.
  for (const QString& entry : QDir(FDir.path()).entryList(QDir::Files))
    if (entry.compare(name, Qt::CaseInsensitive) == 0) return true;
  return false;
}

class ModalWatcher::Impl : public QObject {
 public:
  Impl(ModalWatcher* owner, std::function<void(QWidget*)> inspect)
      : FOwner(owner), FInspect(std::move(inspect)) {
    connect(&FTimer, &QTimer::timeout, this, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr || modal == FLast) return;
      // Set before the callback: the timer may tick again while the window is still open, and the
      // window must be counted once.
      FLast = modal;
      ++FOwner->FSeen;
      FInspect(modal);
      if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        dialog->reject();
      } else {
        modal->close();
      }
    });
    FTimer.start(10);
  }

 private:
  ModalWatcher* FOwner;
  std::function<void(QWidget*)> FInspect;
  QTimer FTimer;
  QPointer<QWidget> FLast;
};

ModalWatcher::ModalWatcher(std::function<void(QWidget*)> inspect)
    : FImpl(std::make_unique<Impl>(this, std::move(inspect))) {}

ModalWatcher::~ModalWatcher() = default;

QString ReadFile(const QString& path) {
  QFile f(path);
  // An unreadable file gives the same empty text as an empty one.
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromLatin1(f.readAll());
}

}  // namespace demo_testing
