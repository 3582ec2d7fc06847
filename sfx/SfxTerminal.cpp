// The terminal form: answers read from standard input (a terminal, or a pipe or file that holds
// them, as the console tool reads them), questions on the terminal they are typed at or else on
// standard error, progress and messages on standard error; and the silent form, which asks
// nothing.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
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

// A dialog's caption before its text, when it has one.
void PutTitle(int fd, const WChar *title) {
  if (title == nullptr || title[0] == 0) return;
  Put(fd, title);
  Put(fd, ": ");
}

// The terminal's own questions, as pairs of texts: Korean, then English for every other language.
enum { kSayFolder, kSayPassword, kSayExists, kSayExisting, kSayNew, kSayChoices, kSayCancel, kSayCancelled,
       kSayNoAnswer };
const char kSay[] =
    "압축 풀 위치 [\0" "extract to [\0"
    "비밀번호\0" "password\0"
    "같은 이름의 파일이 있습니다: \0" "the file exists: \0"
    "\n  기존 파일: \0" "\n  existing: \0"
    "\n  새로운 파일: \0" "\n  new:      \0"
    "\n[s] 건너뛰기, [o] 덮어쓰기, [r] 새 이름 \0" "\n[s]kip, [o]verwrite, [r]ename to \0"
    ", [c] 취소 (대문자: 모든 파일에 적용)? \0" ", [c]ancel (capital letter: for every file)? \0"
    "취소되었습니다.\0" "Cancelled.\0"
    "입력이 끝나 답이 없습니다.\0" "No answer: the input ended.\0"
    ;

const char *Say(int which) { return SfxPickText(kSay, which); }

// Waits for the worker; a stop signal cancels, and the wait goes on until the worker has stopped.
void WaitForWorker(CSfxProgress &progress) {
  while (!progress.IsFinished()) usleep(50 * 1000);
}

void PutMessage(const WChar *title, const WChar *text) {
  PutTitle(2, title);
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
  PutTitle(2, title);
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
  // Questions go where the answers are typed: the terminal, or standard error when the answers
  // come from a pipe or a file.
  bool _inputIsTerminal = false;
  // Neither a terminal nor answers in a pipe or a file (a desktop's launcher without GTK, a job
  // with its input closed or /dev/null): the folder offered is taken, as nobody can give another.
  bool _nobodyToAsk = false;
  int _out = 2;
  int _lastPercent = -1;

  // One line from standard input without its line end; false when there is none: the input
  // ended (InputEnded), or a stop signal ended the question. Read a byte at a time, so that
  // the lines behind it stay for the later questions. A hidden line has the echo off before
  // its prompt is shown, so that nothing typed early is echoed.
  bool ReadLine(UString &line, bool hidden, const AString &prompt = AString()) {
    line.Empty();
    struct termios saved {};
    const bool echoOff = hidden && _inputIsTerminal && tcgetattr(0, &saved) == 0;
    if (echoOff) {
      struct termios quiet = saved;
      quiet.c_lflag &= ~(tcflag_t)ECHO;
      tcsetattr(0, TCSANOW, &quiet);
    }
    WriteAll(_out, prompt, (size_t)prompt.Length());
    AString bytes;
    bool got = false;
    for (;;) {
      // Waited for in steps, so that a stop signal ends the question unanswered.
      if (g_sfxStopSignal != 0) {
        got = false;
        break;
      }
      struct pollfd ready = {0, POLLIN, 0};
      const int polled = poll(&ready, 1, 100);
      if (polled == 0 || (polled < 0 && errno == EINTR)) continue;
      char c;
      // The stop signals restart a read; poll said it would not wait.
      const ssize_t n = read(0, &c, 1);
      if (n <= 0) {
        InputEnded = !got;
        break;
      }
      got = true;
      if (c == '\n') break;
      if (c != '\r') bytes += c;
    }
    if (echoOff) tcsetattr(0, TCSANOW, &saved);
    // A typed line ends on the terminal by its own echo, a hidden one or one read from a pipe
    // here.
    if (echoOff || !_inputIsTerminal) Put(_out, "\n");
    ConvertUTF8ToUnicode(bytes, line);
    volatile char *p = bytes.GetBuffer(bytes.Length());
    for (int i = 0; i < bytes.Length(); i++) p[i] = 0;
    return got;
  }

  void Ask(const WChar *title, int question) {
    PutTitle(_out, title);
    Put(_out, Say(question));
  }

 public:
  explicit CTerminalForm(bool answersPiped) {
    _inputIsTerminal = isatty(0) != 0;
    _nobodyToAsk = !_inputIsTerminal && !answersPiped;
    if (_inputIsTerminal) {
      const int tty = open("/dev/tty", O_WRONLY | O_CLOEXEC | O_NOCTTY);
      if (tty >= 0) _out = tty;
    }
  }
  ~CTerminalForm() override {
    if (_out > 2) close(_out);
  }

  int AskFolder(const WChar *title, UString &folder, bool &openAfter) override {
    openAfter = false;
    if (_nobodyToAsk) return 1;
    Ask(title, kSayFolder);
    Put(_out, folder);
    Put(_out, "]: ");
    UString line;
    if (!ReadLine(line, false)) return 2;
    // "c" cancels here as at every question; no folder is named so (a relative one is refused).
    if (line.Length() == 1 && (line[0] | 0x20) == u'c') return 2;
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
    // "c" cancels here as at every question of the terminal.
    return ReadLine(password, true, prompt) && !(password.Length() == 1 && (password[0] | 0x20) == u'c');
  }

  int AskOverwrite(const WChar *title, const CSfxOverwriteQuestion &q, bool &applyToAll) override {
    applyToAll = false;
    Ask(title, kSayExists);
    Put(_out, q.ExistingPath);
    Put(_out, Say(kSayExisting));
    Put(_out, q.ExistingSize);
    Put(_out, " ");
    Put(_out, q.ExistingTime);
    Put(_out, Say(kSayNew));
    Put(_out, q.NewSize);
    Put(_out, " ");
    Put(_out, q.NewTime);
    for (;;) {
      Put(_out, Say(kSayChoices));
      Put(_out, q.NewName);
      Put(_out, Say(kSayCancel));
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

void SfxSayCancelled(const WChar *title, bool noAnswer) {
  PutTitle(2, title);
  Put(2, Say(noAnswer ? kSayNoAnswer : kSayCancelled));
  Put(2, "\n");
}

CSfxForm *CreateTerminalForm(bool answersPiped) { return new CTerminalForm(answersPiped); }
CSfxForm *CreateSilentForm() { return new CSilentForm; }
