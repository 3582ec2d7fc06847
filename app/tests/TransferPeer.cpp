// The other archiver of the clipboard test: opens an archive, selects every entry of its top
// folder, copies them, says "ready" and serves the clipboard until its input closes; then says
// how many times it extracted.
//   tazlo_transfer_peer <archive>
#include <stdio.h>

#include <QApplication>
#include <QSocketNotifier>

#include "ArchiveEngine.h"
#include "FrameTransfer.h"
#include "MainFrame.h"
#include "Settings.h"
#include "util/AppText.h"
#include "winplat.h"

namespace {
// Answers nothing with a window: the copy needs no questions.
struct QuietUi : FrameUi {
  int Message(QWidget*, const QString& text, unsigned) override {
    fprintf(stderr, "message: %s\n", qPrintable(text));
    return kAnswerOk;
  }
};
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  QApplication app(argc, argv);
  CArchiveEngine engine;
  if (engine.BindFromFolder(winplat::Utf8ToWide(TAZLO_BIN_DIR)) != 0) return 3;
  engine.CreateInstance();
  int extractions = 0;
  {
    Settings settings;
    CMainFrame frame(engine, settings, std::make_unique<QuietUi>());
    frame.OpenArchive(QString::fromLocal8Bit(argv[1]));
    if (!frame.IsArchiveOpen()) return 4;
    frame.RunCommand(57642);  // select all
    frame.RunCommand(57634);  // copy
    if (!frame.Transfer().ClipboardSource()) return 5;
    printf("ready\n");
    fflush(stdout);
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
      char buffer[64];
      if (fread(buffer, 1, 1, stdin) == 0 || buffer[0] == 'q') app.quit();
    });
    app.exec();
    if (CTransferMime* mime = frame.Transfer().ClipboardSource()) extractions = mime->Extractions();
  }
  printf("extractions %d\n", extractions);
  engine.DestroyInstance();
  engine.Unload();
  return 0;
}
