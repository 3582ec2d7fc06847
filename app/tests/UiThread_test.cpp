// Workers reach widgets only through the user-interface thread, and wait for the answer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <thread>

#include "EzDlg.h"
#include "LayoutTables.h"
#include "Localize.h"
#include "MessageBox.h"
#include "UiThread.h"
#include "util/AppText.h"

namespace {

// Runs `work` on a worker thread while the user-interface thread keeps its loop running.
void RunWorker(const std::function<void()>& work) {
  // `done` is atomic because the worker sets it while the poll on the user-interface thread reads
  // it; the lambdas capture by reference, so `work` and `done` must outlive the worker, which the
  // join below ensures.
  std::atomic<bool> done{false};
  std::thread worker([&] {
    work();
    done = true;
  });
  // The nested loop keeps the user-interface thread serving the calls a worker hands to it; if
  // this thread went straight to join, a worker waiting for its answer there would never get it.
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done) loop.quit();
  });
  // Every 5 ms the poll checks `done`; the loop quits only after the worker has finished, so the
  // join returns at once.
  poll.start(5);
  loop.exec();
  worker.join();
}

TEST(UiThread, WorkersUpdateControlsOnTheUiThread) {
  QLabel label;
  bool ranOnUi = false;
  int answer = 0;
  // Starts true so that the expectation below fails unless the worker really wrote false.
  bool workerIsUi = true;
  RunWorker([&] {
    workerIsUi = IsUiThread();
    RunOnUiThread([&] {
      ranOnUi = QThread::currentThread() == QCoreApplication::instance()->thread();
      label.setText(QStringLiteral("42 %"));
    });
    // "42 %" has four characters, so an answer of 4 shows that the text set through RunOnUiThread
    // was already in place when this call ran.
    answer = CallOnUiThread([&] { return label.text().size(); });
  });
  EXPECT_FALSE(workerIsUi);
  EXPECT_TRUE(ranOnUi);
  EXPECT_EQ(label.text(), QStringLiteral("42 %"));
  EXPECT_EQ(answer, 4);
  // On the user-interface thread itself the work runs at once.
  EXPECT_TRUE(IsUiThread());
  // Called on the user-interface thread, the work runs directly, with no loop needed.
  EXPECT_EQ(CallOnUiThread([] { return 7; }), 7);
}

TEST(UiThread, WorkersAskQuestionsThroughMessageBoxes) {
  // Routes ShowMessageByKey to a message box on the user-interface thread; the handler is cleared
  // at the end so later tests do not inherit it.
  InstallUiMessageHandler();
  QString shownText;
  bool noIsDefault = false;
  // Answers the box once it is up: the worker waits meanwhile.
  QTimer answerer;
  // The timer fires inside RunWorker's loop and inside the box's own exec loop, so the box is
  // found as the active modal widget; ticks before it appears return early.
  QObject::connect(&answerer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    shownText = box->text();
    // kMessageYesNoDefaultNo must make No the default, checked by the button's text from the
    // table.
    noIsDefault = box->defaultButton() && box->defaultButton()->text() == KeyQText(L"COMMON_BTN_NO");
    for (QAbstractButton* button : box->buttons())
      if (button->text() == KeyQText(L"COMMON_BTN_YES")) button->click();
  });
  answerer.start(10);
  int answer = 0;
  RunWorker([&] { answer = ShowMessageByKey(L"ALRT_WIND_DES10", kMessageYesNoDefaultNo); });
  answerer.stop();
  EXPECT_EQ(answer, kAnswerYes);
  EXPECT_EQ(shownText, KeyQText(L"ALRT_WIND_DES10"));
  EXPECT_TRUE(noIsDefault);
  SetMessageHandler(nullptr);
}

TEST(UiThread, WorkersRunTheirDialogsOnTheUiThread) {
  int result = 0;
  QString caption;
  RunWorker([&] {
    result = CallOnUiThread([&] {
      // The dialog is built and run inside the user-interface call; the zero-delay shot fires once
      // DoModal's loop runs and clicks OK, so the worker receives kIdOk.
      CEzDlg dialog(132, L"COMP_EXTR_PSWD_TTL01", PasswordTable());
      caption = dialog.windowTitle();
      QTimer::singleShot(0, &dialog, [&] { dialog.ControlAs<QPushButton>(kIdOk)->click(); });
      return dialog.DoModal();
    });
  });
  EXPECT_EQ(result, kIdOk);
  EXPECT_EQ(caption, KeyQText(L"COMP_EXTR_PSWD_TTL01") + QStringLiteral(" - Tazlo"));
}

TEST(MessageBox, TypesGiveButtonsAndIcons) {
  // Built and never shown, so no loop or answerer is needed; the expected texts are the table's
  // English ones ("OK", "Yes", "No", "Tazlo").
  auto info = MakeMessageBox(nullptr, L"Done.", kMessageInformation);
  EXPECT_EQ(info->windowTitle(), QStringLiteral("Tazlo"));
  EXPECT_EQ(info->icon(), QMessageBox::Information);
  ASSERT_EQ(info->buttons().size(), 1);
  EXPECT_EQ(info->buttons()[0]->text(), QStringLiteral("OK"));
  auto question = MakeMessageBox(nullptr, L"Sure?", kMessageYesNo);
  EXPECT_EQ(question->icon(), QMessageBox::Question);
  ASSERT_EQ(question->buttons().size(), 2);
  EXPECT_EQ(question->defaultButton()->text(), QStringLiteral("Yes"));
  auto careful = MakeMessageBox(nullptr, L"Sure?", kMessageYesNoDefaultNo);
  EXPECT_EQ(careful->defaultButton()->text(), QStringLiteral("No"));
}

}  // namespace
