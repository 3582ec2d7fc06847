// What the job tests share: questions answered by script, timers that act on a running dialog,
// and pictures of dialogs under screenshots/.
#pragma once

#include <QDir>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <filesystem>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "JobDialogs.h"
#include "JobQuestions.h"
#include "OperationResult.h"
#include "TestSupport.h"
#include "UiWait.h"

namespace fs = std::filesystem;
using testsupport::Quote;
using testsupport::ReadFileBytes;
using testsupport::RunIn;
using testsupport::WriteFileBytes;

// Answers the questions without windows and counts them.
struct ScriptedQuestions : JobQuestions {
  int overwriteAnswer = kOverwriteAnswerSkip;
  bool overwriteForAll = false;
  int overwriteAsked = 0;
  std::deque<QString> passwords;  // empty: the user gives up
  int passwordAsked = 0;
  std::vector<QString> passwordNames;  // the entry each password question named
  bool blockedExtract = false;
  bool blockedForAll = false;
  std::vector<QString> blockedAsked;
  std::vector<QString> wrongPasswordSaid;
  bool stop = true;
  int cancelAsked = 0;
  bool pausedWhenAsked = false;
  CJobProgressDlg* dialog = nullptr;

  int AskOverwrite(QWidget*, const OverwriteQuestion&, bool& forAll) override {
    ++overwriteAsked;
    forAll = overwriteForAll;
    return overwriteAnswer;
  }
  bool AskPassword(QWidget*, const QString& name, QString& password) override {
    ++passwordAsked;
    passwordNames.push_back(name);
    if (passwords.empty()) return false;
    password = passwords.front();
    passwords.pop_front();
    return true;
  }
  bool ConfirmBlockedFile(QWidget*, const QString& path, bool& forAll) override {
    blockedAsked.push_back(path);
    forAll = blockedForAll;
    return blockedExtract;
  }
  void PasswordRefused(QWidget*, unsigned limit) override { refusedLimit = limit; }
  void PasswordWrong(QWidget*, const QString& name) override { wrongPasswordSaid.push_back(name); }
  unsigned refusedLimit = 0;
  bool ConfirmCancel(QWidget*) override {
    ++cancelAsked;
    if (dialog) pausedWhenAsked = dialog->State().IsPaused();
    return stop;
  }
  // The add questions: answers in turn (the last one repeats), and what was asked.
  std::deque<int> duplicateAnswers{kOverwriteAnswerSkip};
  bool duplicateForAll = false;
  std::vector<QString> duplicateAsked;
  std::deque<int> addErrorAnswers{kAddErrorSkip};
  std::vector<QString> addErrorAsked;
  int AskAddDuplicate(QWidget*, const OverwriteQuestion& question, bool& forAll) override {
    duplicateAsked.push_back(question.fileName);
    forAll = duplicateForAll;
    return Next(duplicateAnswers);
  }
  int AskAddError(QWidget*, const QString& path) override {
    addErrorAsked.push_back(path);
    return Next(addErrorAnswers);
  }
  static int Next(std::deque<int>& answers) {
    const int answer = answers.front();
    if (answers.size() > 1) answers.pop_front();
    return answer;
  }
};

// Runs `step` on the user-interface thread every few milliseconds until it returns true.
inline void Every(QObject* context, const std::function<bool()>& step) {
  auto* timer = new QTimer(context);
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, context, [timer, step] {
    if (step()) timer->stop();
  });
  timer->start();
}

// Remembers what the result display was asked to show.
struct SeenDisplay : ResultDisplay {
  std::vector<QString> errors;
  int lists = 0;
  std::vector<QString> resultsShown;
  std::vector<unsigned> filesShown;
  bool openFromResult = false;
  std::vector<QString> opened;
  // Called as a result or a problem shows (it waits for the user there).
  std::function<void()> onShown;
  void ShowError(QWidget*, const QString& text) override {
    errors.push_back(text);
    if (onShown) onShown();
  }
  void ShowErrorList(QWidget*, CErrorListImpl&) override {
    ++lists;
    if (onShown) onShown();
  }
  bool ShowExtractResult(QWidget*, const QString& target, unsigned files) override {
    resultsShown.push_back(target);
    filesShown.push_back(files);
    if (onShown) onShown();
    return openFromResult;
  }
  void OpenFolder(const QString& folder) override { opened.push_back(folder); }
};

// A 7z archive whose names are encrypted too (password "Secret9"): nothing opens without it.
inline std::string MakeLockedSevenZip(const testsupport::ScratchDir& scratch) {
  WriteFileBytes(scratch / "src/plans.txt", "plans\n");
  const std::string archive = scratch / "locked.7z";
  EXPECT_EQ(RunIn(scratch / "src", "7z a -mhe=on -pSecret9 " + Quote(archive) + " plans.txt >/dev/null"), 0);
  return archive;
}
