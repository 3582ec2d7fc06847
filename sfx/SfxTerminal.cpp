// The terminal form: questions on the controlling terminal, progress and messages on standard
// error; and the silent form, which asks nothing.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "SfxUi.h"
#include "core/Conversions.h"

namespace {

void WriteAll(int fd, const char *text, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, text, size);
    if (n <= 0) return;
    text += n;
    size -= (size_t)n;
  }
}

void Put(int fd, const char *text) { WriteAll(fd, text, strlen(text)); }

void Put(int fd, const WChar *text) {
  AString utf8;
  ConvertUnicodeToUTF8(UString(text != nullptr ? text : u""), utf8);
  WriteAll(fd, utf8, (size_t)utf8.Length());
}

// The terminal's own questions, as pairs of texts: Korean, then English for every other language.
enum { kSayFolder, kSayPassword, kSayExists, kSayExisting, kSayNew, kSayChoices, kSayCancel };
const char kSay[] =
    "압축 풀 위치 [\0" "extract to [\0"
    "비밀번호\0" "password\0"
    "같은 이름의 파일이 있습니다: \0" "the file exists: \0"
    "\n  기존 파일: \0" "\n  existing: \0"
    "\n  새로운 파일: \0" "\n  new:      \0"
    "\n[s] 건너뛰기, [o] 덮어쓰기, [r] 새 이름 \0" "\n[s]kip, [o]verwrite, [r]ename to \0"
    ", [c] 취소 (대문자: 모든 파일에 적용)? \0" ", [c]ancel (capital letter: for every file)? \0"
    ;

const char *Say(int which) { return SfxPickText(kSay, which); }

// Waits for the worker; a stop signal cancels, and the wait goes on until the worker has stopped.
void WaitForWorker(CSfxProgress &progress) {
  while (!progress.IsFinished()) usleep(50 * 1000);
}

void PutMessage(const WChar *title, const WChar *text) {
  if (title != nullptr && title[0] != 0) {
    Put(2, title);
    Put(2, ": ");
  }
  Put(2, text);
  Put(2, "\n");
}

void PutErrorList(const WChar *title, const CSfxErrorList &errors) {
  WChar text[512];
  WChar count[64];
  SfxLoadString(108, text, 512);
  // "%u" of the count.
  ConvertUInt64ToStringW(errors.GetCount(), count);
  UString header(text);
  const int at = header.Find(u'%');
  if (at >= 0) header = header.Left(at) + UString(count) + header.Mid(at + 2);
  if (title != nullptr && title[0] != 0) {
    Put(2, title);
    Put(2, ": ");
  }
  Put(2, header);
  Put(2, "\n");
  for (UInt32 i = 0; i < errors.GetCount(); i++) {
    WChar name[1024];
    WChar message[1024];
    Int32 code = 0;
    errors.GetName(i, name, 1024);
    errors.GetCode(i, &code);
    SfxGetErrorText((UInt32)code, message, 1024);
    Put(2, "  ");
    Put(2, name);
    Put(2, ": ");
    Put(2, message);
    Put(2, "\n");
  }
}

class CTerminalForm : public CSfxForm {
  int _tty = -1;
  int _lastPercent = -1;

  // One line from the terminal without its line end; false when there is none.
  // A hidden line has the echo off before its prompt is shown, so that nothing typed early
  // is echoed.
  bool ReadLine(UString &line, bool hidden, const AString &prompt = AString()) {
    line.Empty();
    if (_tty < 0) return false;
    struct termios saved {};
    const bool isTerminal = tcgetattr(_tty, &saved) == 0;
    if (hidden && isTerminal) {
      struct termios quiet = saved;
      quiet.c_lflag &= ~(tcflag_t)ECHO;
      tcsetattr(_tty, TCSANOW, &quiet);
    }
    WriteAll(_tty, prompt, (size_t)prompt.Length());
    AString bytes;
    bool got = false;
    for (;;) {
      // Waited for in steps, so that a stop signal ends the question unanswered.
      if (g_sfxStopSignal != 0) {
        got = false;
        break;
      }
      struct pollfd ready = {_tty, POLLIN, 0};
      const int polled = poll(&ready, 1, 100);
      if (polled == 0 || (polled < 0 && errno == EINTR)) continue;
      char c;
      const ssize_t n = read(_tty, &c, 1);
      if (n <= 0) break;
      got = true;
      if (c == '\n') break;
      if (c != '\r') bytes += c;
    }
    if (hidden && isTerminal) {
      tcsetattr(_tty, TCSANOW, &saved);
      Put(_tty, "\n");
    }
    ConvertUTF8ToUnicode(bytes, line);
    volatile char *p = bytes.GetBuffer(bytes.Length());
    for (int i = 0; i < bytes.Length(); i++) p[i] = 0;
    return got;
  }

  void Ask(const WChar *title, int question) {
    if (title != nullptr && title[0] != 0) {
      Put(_tty, title);
      Put(_tty, ": ");
    }
    Put(_tty, Say(question));
  }

 public:
  CTerminalForm() { _tty = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY); }
  ~CTerminalForm() override {
    if (_tty >= 0) close(_tty);
  }

  int AskFolder(const WChar *title, UString &folder, bool &openAfter) override {
    openAfter = false;
    if (_tty < 0) return 1;
    Ask(title, kSayFolder);
    Put(_tty, folder);
    Put(_tty, "]: ");
    UString line;
    if (!ReadLine(line, false)) return 2;
    if (!line.IsEmpty()) folder = line;
    return 1;
  }

  void ShowMessage(const WChar *title, const WChar *text) override { PutMessage(title, text); }

  void ProgressShow(const WChar *, const WChar *archivePath) override {
    Put(2, archivePath);
    Put(2, "\n");
  }

  void ProgressUpdate(int percent, const WChar *currentFile, UInt64, UInt64) override {
    if (percent < 0 || percent == _lastPercent) return;
    _lastPercent = percent;
    char buf[16];
    ConvertUInt64ToString((UInt64)percent, buf);
    Put(2, "\r");
    Put(2, buf);
    Put(2, "% ");
    Put(2, currentFile);
    Put(2, "\x1b[K");
  }

  void ProgressClose() override {
    if (_lastPercent >= 0) Put(2, "\n");
  }

  bool AskPassword(const WChar *title, const WChar *fileName, UString &password) override {
    if (_tty < 0) return false;
    AString prompt;
    if (title != nullptr && title[0] != 0) {
      ConvertUnicodeToUTF8(UString(title), prompt);
      prompt += ": ";
    }
    prompt += Say(kSayPassword);
    if (fileName != nullptr && fileName[0] != 0) {
      AString name;
      ConvertUnicodeToUTF8(UString(fileName), name);
      prompt += " (";
      prompt += name;
      prompt += ")";
    }
    prompt += ": ";
    return ReadLine(password, true, prompt);
  }

  int AskOverwrite(const WChar *title, const CSfxOverwriteQuestion &q, bool &applyToAll) override {
    applyToAll = false;
    if (_tty < 0) return kSfxOverwriteCancel;
    Ask(title, kSayExists);
    Put(_tty, q.ExistingPath);
    Put(_tty, Say(kSayExisting));
    Put(_tty, q.ExistingSize);
    Put(_tty, " ");
    Put(_tty, q.ExistingTime);
    Put(_tty, Say(kSayNew));
    Put(_tty, q.NewSize);
    Put(_tty, " ");
    Put(_tty, q.NewTime);
    for (;;) {
      Put(_tty, Say(kSayChoices));
      Put(_tty, q.NewName);
      Put(_tty, Say(kSayCancel));
      UString line;
      if (!ReadLine(line, false)) return kSfxOverwriteCancel;
      if (line.Length() != 1) continue;
      const WChar c = line[0];
      applyToAll = c >= u'A' && c <= u'Z';
      switch (applyToAll ? (WChar)(c + 32) : c) {
        case u's': return kSfxOverwriteSkip;
        case u'o': return kSfxOverwriteReplace;
        case u'r': return kSfxOverwriteRename;
        case u'c': applyToAll = false; return kSfxOverwriteCancel;
        default: break;
      }
    }
  }

  void ShowErrorList(const WChar *title, const CSfxErrorList &errors) override { PutErrorList(title, errors); }

  void RunUntilFinished(CSfxProgress &progress) override { WaitForWorker(progress); }
};

// Asks nothing: the stored folder, existing files replaced, no password to give.
class CSilentForm : public CSfxForm {
 public:
  int AskFolder(const WChar *, UString &, bool &openAfter) override {
    openAfter = false;
    return 1;
  }
  void ShowMessage(const WChar *title, const WChar *text) override { PutMessage(title, text); }
  void ProgressShow(const WChar *, const WChar *) override {}
  void ProgressUpdate(int, const WChar *, UInt64, UInt64) override {}
  void ProgressClose() override {}
  bool AskPassword(const WChar *, const WChar *, UString &) override { return false; }
  bool CanAsk() const override { return false; }
  int AskOverwrite(const WChar *, const CSfxOverwriteQuestion &, bool &applyToAll) override {
    applyToAll = true;
    return kSfxOverwriteReplace;
  }
  void ShowErrorList(const WChar *title, const CSfxErrorList &errors) override { PutErrorList(title, errors); }
  void RunUntilFinished(CSfxProgress &progress) override { WaitForWorker(progress); }
};

}  // namespace

CSfxForm *CreateTerminalForm() { return new CTerminalForm; }
CSfxForm *CreateSilentForm() { return new CSilentForm; }
