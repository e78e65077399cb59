// Helpers shared by the demo tests: a message-box recorder, a scratch current directory,
// file writers and a watcher that inspects and closes modal windows.
#pragma once

#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "demo/application.h"

namespace demo_testing {

struct Box {
  demo::TMessageKind kind;
  QString caption;
  QString text;
};

// Records every message box instead of showing it, for its lifetime.
class MessageLog {
 public:
  MessageLog();
  ~MessageLog();
  MessageLog(const MessageLog&) = delete;
  MessageLog& operator=(const MessageLog&) = delete;

  const std::vector<Box>& Boxes() const { return FBoxes; }
  void Clear() { FBoxes.clear(); }

 private:
  std::vector<Box> FBoxes;
  demo::MessageBoxFunction FPrevious;
};

// A fresh empty directory that is the current directory for the object's lifetime.
class WorkDir {
 public:
  WorkDir();
  ~WorkDir();
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;

  QString Path() const { return FDir.path(); }
  // Writes text (Latin-1) to name inside the directory.
  void Write(const QString& name, const QByteArray& text) const;
  // Copies every file of the demo's example folder into the directory.
  void CopyExamples() const;
  // True when the directory holds a file of that name, ignoring letter case.
  bool Exists(const QString& name) const;

 private:
  QTemporaryDir FDir;
  QString FPrevious;
};

// Calls inspect with every modal window that opens while the object lives, then closes
// that window, so that code which runs a modal loop returns. Counts the windows seen.
class ModalWatcher {
 public:
  explicit ModalWatcher(std::function<void(QWidget*)> inspect);
  ~ModalWatcher();
  ModalWatcher(const ModalWatcher&) = delete;
  ModalWatcher& operator=(const ModalWatcher&) = delete;
  int Seen() const { return FSeen; }

 private:
  class Impl;
  int FSeen = 0;
  std::unique_ptr<Impl> FImpl;
};

// Reads a whole file as Latin-1 text.
QString ReadFile(const QString& path);

}  // namespace demo_testing
