// The windowed form: GTK 3 loaded at run time, so the program links no toolkit and runs where
// GTK is absent. Windows live on the main thread; the worker's questions are handed over to it.
#include <dlfcn.h>
#include <pthread.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "SfxUi.h"
#include "core/Conversions.h"

// The process environment, passed unchanged to the folder opener that OpenFolder spawns.
extern char **environ;

namespace {

// Widgets, dialogs, list stores and pixbufs all share this one type, so the table needs no GTK
// headers.
typedef void W;  // every GTK object is handed around as an opaque pointer
// Handlers of different signatures are cast to this one type for signal_connect_data, and GTK
// calls each with the arguments of its signal.
typedef void (*Callback)();

// Every field is a function pointer, and LoadGtk fills them as a flat array in declaration order.
// A new function needs a field here and its name at the same position in kGtkNames, or every later
// field gets the wrong function.
struct CGtk {
  int (*init_check)(int *, char ***);
  W *(*dialog_new_with_buttons)(const char *, W *, int, const char *, ...);
  W *(*dialog_get_content_area)(W *);
  int (*dialog_run)(W *);
  void (*dialog_set_default_response)(W *, int);
  void (*widget_destroy)(W *);
  void (*widget_show_all)(W *);
  void (*widget_set_halign)(W *, int);
  void (*box_pack_start)(W *, W *, int, int, unsigned);
  W *(*box_new)(int, int);
  W *(*label_new)(const char *);
  void (*label_set_text)(W *, const char *);
  void (*label_set_xalign)(W *, float);
  W *(*entry_new)();
  void (*entry_set_text)(W *, const char *);
  const char *(*entry_get_text)(W *);
  void (*entry_set_visibility)(W *, int);
  void (*entry_set_activates_default)(W *, int);
  W *(*check_button_new_with_label)(const char *);
  int (*toggle_button_get_active)(W *);
  void (*toggle_button_set_active)(W *, int);
  W *(*progress_bar_new)();
  void (*progress_bar_set_fraction)(W *, double);
  W *(*window_new)(int);
  void (*window_set_title)(W *, const char *);
  void (*window_set_default_size)(W *, int, int);
  void (*container_add)(W *, W *);
  void (*container_set_border_width)(W *, unsigned);
  W *(*button_new_with_label)(const char *);
  void (*button_set_label)(W *, const char *);
  // The last argument holds connect flags; Shot passes kConnectAfter so its handler runs after the
  // widget's own drawing.
  unsigned long (*signal_connect_data)(W *, const char *, Callback, void *, void *, int);
  int (*main_iteration_do)(int);
  int (*events_pending)();
  W *(*message_dialog_new)(W *, int, int, int, const char *, ...);
  W *(*file_chooser_dialog_new)(const char *, W *, int, const char *, ...);
  char *(*file_chooser_get_filename)(W *);
  void (*g_free)(void *);
  void (*object_unref)(void *);
  // The callback's return value decides whether the timer stays (nonzero) or is removed (zero):
  // WatchStop returns 1 and repeats, AutoOk returns 0 and fires once.
  unsigned (*timeout_add)(unsigned, int (*)(void *), void *);
  int (*source_remove)(unsigned);
  void (*dialog_response)(W *, int);
  W *(*check_button_new_with_mnemonic)(const char *);
  W *(*radio_button_new_with_mnemonic_from_widget)(W *, const char *);
  W *(*button_new_with_mnemonic)(const char *);
  W *(*list_store_newv)(int, unsigned long *);
  void (*list_store_append)(W *, void *);
  void (*list_store_set)(W *, void *, ...);
  W *(*tree_view_new_with_model)(W *);
  int (*tree_view_insert_column_with_attributes)(W *, int, const char *, W *, ...);
  W *(*tree_view_get_column)(W *, int);
  void (*tree_view_column_set_fixed_width)(W *, int);
  void (*tree_view_column_set_resizable)(W *, int);
  W *(*cell_renderer_text_new)();
  W *(*scrolled_window_new)(W *, W *);
  void (*widget_set_size_request)(W *, int, int);
  // The test build's alone: last, so that the program's list of names ends before them.
  W *(*widget_get_window)(W *);
  // Without SFX_TEST_HOOKS these fields have no names in kGtkNames, so LoadGtk never fills them.
  // Only the test build's Shot calls them.
  int (*widget_get_allocated_width)(W *);
  int (*widget_get_allocated_height)(W *);
  W *(*pixbuf_get_from_window)(W *, int, int, int, int);
  int (*pixbuf_save)(W *, const char *, const char *, void **, ...);
};

// The names, in the order of the fields above: the fields are filled one after the other.
const char kGtkNames[] =
    "gtk_init_check\0"
    "gtk_dialog_new_with_buttons\0"
    "gtk_dialog_get_content_area\0"
    "gtk_dialog_run\0"
    "gtk_dialog_set_default_response\0"
    "gtk_widget_destroy\0"
    "gtk_widget_show_all\0"
    "gtk_widget_set_halign\0"
    "gtk_box_pack_start\0"
    "gtk_box_new\0"
    "gtk_label_new\0"
    "gtk_label_set_text\0"
    "gtk_label_set_xalign\0"
    "gtk_entry_new\0"
    "gtk_entry_set_text\0"
    "gtk_entry_get_text\0"
    "gtk_entry_set_visibility\0"
    "gtk_entry_set_activates_default\0"
    "gtk_check_button_new_with_label\0"
    "gtk_toggle_button_get_active\0"
    "gtk_toggle_button_set_active\0"
    "gtk_progress_bar_new\0"
    "gtk_progress_bar_set_fraction\0"
    "gtk_window_new\0"
    "gtk_window_set_title\0"
    "gtk_window_set_default_size\0"
    "gtk_container_add\0"
    "gtk_container_set_border_width\0"
    "gtk_button_new_with_label\0"
    "gtk_button_set_label\0"
    "g_signal_connect_data\0"
    "gtk_main_iteration_do\0"
    "gtk_events_pending\0"
    "gtk_message_dialog_new\0"
    "gtk_file_chooser_dialog_new\0"
    "gtk_file_chooser_get_filename\0"
    "g_free\0"
    "g_object_unref\0"
    "g_timeout_add\0"
    "g_source_remove\0"
    "gtk_dialog_response\0"
    "gtk_check_button_new_with_mnemonic\0"
    "gtk_radio_button_new_with_mnemonic_from_widget\0"
    "gtk_button_new_with_mnemonic\0"
    "gtk_list_store_newv\0"
    "gtk_list_store_append\0"
    "gtk_list_store_set\0"
    "gtk_tree_view_new_with_model\0"
    "gtk_tree_view_insert_column_with_attributes\0"
    "gtk_tree_view_get_column\0"
    "gtk_tree_view_column_set_fixed_width\0"
    "gtk_tree_view_column_set_resizable\0"
    "gtk_cell_renderer_text_new\0"
    "gtk_scrolled_window_new\0"
    "gtk_widget_set_size_request\0"
#ifdef SFX_TEST_HOOKS
    "gtk_widget_get_window\0"
    "gtk_widget_get_allocated_width\0"
    "gtk_widget_get_allocated_height\0"
    "gdk_pixbuf_get_from_window\0"
    "gdk_pixbuf_save\0"
#endif
    ;

// Every name must resolve, or the whole load fails and the form is not created. RTLD_LOCAL keeps
// GTK's symbols out of the global namespace, and RTLD_NOW resolves them all at once.
bool LoadGtk(CGtk &g) {
  void *lib = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return false;
  static_assert(sizeof(CGtk) % sizeof(void *) == 0, "a table of function pointers");
  char *slot = (char *)&g;
  // Each name ends with its own NUL, and the literal's final NUL leaves an empty name that stops
  // the loop. For example, "gtk_init_check" is 14 characters, so the next name starts 15 bytes on
  // while slot moves to dialog_new_with_buttons.
  for (const char *name = kGtkNames; *name != 0; name += strlen(name) + 1, slot += sizeof(void *)) {
    void *entry = dlsym(lib, name);
    if (entry == nullptr) return false;
    // The pointer's bytes are copied into the slot, which avoids a cast from an object pointer to
    // a function pointer.
    memcpy(slot, &entry, sizeof entry);
  }
  return true;
}

// GTK's constants that the form uses.
enum {
  // These are the numeric values of GTK's enums, as the loaded functions take them. kTypeString is
  // the column type that list_store_newv takes for a text column.
  kResponseOk = -5, kResponseCancel = -6, kResponseAccept = -3, kModal = 1, kVertical = 1, kHorizontal = 0,
  kWindowTopLevel = 0, kConnectAfter = 1, kAlignEnd = 2, kMessageError = 3, kButtonsOk = 1, kChooserSelectFolder = 2,
  kTypeString = 16 << 2
};

// The texts of the dialog templates by (template, control), in the same order as pairs: Korean,
// as the stub's own resources, then English for every other language; a Windows "&" before a
// mnemonic is GTK's "_". Kept without pointers, so that they cost the stub no relocations.
const UInt16 kControlKeys[][2] = {
    {129, 1025}, {129, 1024}, {129, 1}, {129, 2}, {130, 1026}, {130, 1009}, {130, 1011},
    {130, 1024}, {130, 1005}, {130, 1007}, {130, 2}, {131, 1035}, {131, 1033}, {131, 1008},
    {131, 1}, {131, 2}, {132, 1027}, {132, 1030}, {132, 1031}, {132, 1015}, {132, 1016},
    {132, 1017}, {132, 1019}, {132, 1}, {132, 2}, {133, 1},
};
// Pair i here belongs to key i of kControlKeys, so an entry added in one table needs one at the
// same position in the other. The "%s" entry is filled in by AskOverwrite, not by printf.
const char kControlTexts[] =
    "압축 풀 위치\0" "Extract to\0"
    "압축 해제 후 폴더 열기(_O)\0" "_Open the folder when done\0"
    "압축풀기(_X)\0" "E_xtract\0"
    "취소\0" "Cancel\0"
    "압축 이름:\0" "Archive:\0"
    "진행 시간:\0" "Elapsed:\0"
    "예상 시간:\0" "Remaining:\0"
    "압축 해제 후 폴더 열기(_O)\0" "_Open the folder when done\0"
    "일시 중지(_S)\0" "Pau_se\0"
    "시작(_T)\0" "Con_tinue\0"
    "취소\0" "Cancel\0"
    "다음 파일에는 비밀번호가 설정되어 있습니다.\0" "This file is protected by a password.\0"
    "압축풀기를 실행하려면 비밀번호를 입력하십시오(_E).\0" "_Enter the password to extract it.\0"
    "비밀번호 보이기\0" "Show the password\0"
    "확인\0" "OK\0"
    "취소\0" "Cancel\0"
    "같은 이름의 파일이 있습니다.\0" "A file of the same name exists.\0"
    "기존 파일\0" "Existing file\0"
    "새로운 파일\0" "New file\0"
    "건너뛰기(_N)\0" "Skip (_N)\0"
    "덮어쓰기(_Y)\0" "Overwrite (_Y)\0"
    "%s으로 압축풀기(_R)\0" "Extract as %s (_R)\0"
    "모든 파일에 적용(_A)\0" "Apply to _all files\0"
    "확인\0" "OK\0"
    "취소\0" "Cancel\0"
    "확인\0" "OK\0"
    ;

// This is a linear search over the keys, and the matching index picks the text pair. An unknown
// key gives an empty text, so the button or label shows blank instead of failing.
const char *T(UInt16 templateId, UInt16 control) {
  for (unsigned i = 0; i < sizeof(kControlKeys) / sizeof(kControlKeys[0]); i++)
    if (kControlKeys[i][0] == templateId && kControlKeys[i][1] == control) return SfxPickText(kControlTexts, (int)i);
  return "";
}

// A null text converts as an empty one, so optional titles and names can be passed as they are.
AString Utf8(const WChar *text) {
  AString out;
  ConvertUnicodeToUTF8(UString(text != nullptr ? text : u""), out);
  return out;
}

// A null pointer from GTK gives an empty string.
UString FromUtf8(const char *text) {
  UString out;
  ConvertUTF8ToUnicode(AString(text != nullptr ? text : ""), out);
  return out;
}

// A string of the table with its one "%u" or "%s" replaced.
AString Formatted(UInt32 stringId, const AString &value) {
  // Only the first '%' and the one character after it are replaced. For example, a pattern
  // "Errors: %u" with value "5" gives "Errors: 5", and a pattern without '%' comes back unchanged.
  WChar text[256];
  SfxLoadString(stringId, text, 256);
  const AString pattern = Utf8(text);
  const int at = pattern.Find('%');
  if (at < 0) return pattern;
  return pattern.Left(at) + value + pattern.Mid(at + 2);
}

// Thirty-two bytes hold the 20 digits of the largest UInt64 and the terminator.
AString Number(UInt64 n) {
  char buf[32];
  ConvertUInt64ToString(n, buf);
  return AString(buf);
}

// A label shows a template's mnemonic as the letter alone.
AString Plain(const char *text) {
  // label_new would show an underscore literally. For example, "_Enter the password" becomes
  // "Enter the password".
  AString out;
  for (; *text != 0; text++)
    if (*text != '_') out += *text;
  return out;
}

// A non-empty title from the caller wins. Otherwise the string table's entry gives the caption.
AString Caption(const WChar *title, UInt32 stringId) {
  if (title != nullptr && title[0] != 0) return Utf8(title);
  WChar text[256];
  SfxLoadString(stringId, text, 256);
  return Utf8(text);
}

// This is the polling step of RunUntilFinished and of Shot's wait for the first draw.
void Sleep20ms() {
  usleep(20 * 1000);
}

// GTK is touched only on _uiThread, the thread that called Init. Questions from the worker thread
// go through OnUi into a single request slot, which RunUntilFinished's loop serves. Progress
// values cross threads under _cs and are drawn only when _dirty is set.
class CGtkForm : public CSfxForm {
  CGtk _g;
  pthread_t _uiThread;
  CSfxCriticalSection _cs;
  CSfxCondition _cond;
  // There is one pending request at a time. Its caller stays blocked in OnUi until ServeRequest
  // has run it and set _requestDone, so the arguments on the caller's stack stay valid.
  void (*_request)(CGtkForm *, void *) = nullptr;
  void *_requestArgs = nullptr;
  bool _requestDone = false;

  // Progress state written by the worker, shown by the UI thread.
  int _percent = 0;
  // Set by ProgressUpdate on the worker and read by RunUntilFinished, both under _cs.
  UString _file;
  // The labels and bar are redrawn only after a change, and the redraw clears this flag.
  bool _dirty = false;

  W *_window = nullptr;
  W *_bar = nullptr;
  W *_percentLabel = nullptr;
  W *_fileLabel = nullptr;
  W *_elapsedLabel = nullptr;
  W *_estimateLabel = nullptr;
  W *_pauseButton = nullptr;
  W *_openCheck = nullptr;
  // This carries the folder dialog's choice into the progress window's check box. ProgressClose
  // reads the box back into it, and OpenFolderWanted then answers from it.
  bool _openAfter = false;
  AString _selfName;  // the program's file name, in the caption's percent
  // It starts at -1 so that the first drawn percentage, even 0, sets the caption.
  int _captionPercent = -1;
  CSfxProgress *_progress = nullptr;
  bool _paused = false;

  // main_iteration_do(0) does not block, so this returns as soon as no events are left.
  void Pump() {
    while (_g.events_pending()) _g.main_iteration_do(0);
  }

#ifdef SFX_TEST_HOOKS
  // The test build's hook: with a folder named in the environment, each window is kept there
  // as a picture and each question answers itself with its default button. A shipped program
  // has none of it, so that no environment can make it answer for its user.
  const char *_shots = nullptr;
  // Static because the timeout callback receives only the dialog.
  static CGtkForm *g_autoForm;
  bool _drawn = false;
  static int OnDrawn(W *, void *, void *self) {
    ((CGtkForm *)self)->_drawn = true;
    return 0;
  }
  // Answers OK once; the 0 return removes the timer.
  static int AutoOk(void *dialog) {
    g_autoForm->_g.dialog_response(dialog, kResponseOk);
    return 0;
  }

  // The picture is saved as "<folder>/<name>.png" and has the widget's allocated size.
  void Shot(W *widget, const char *name) {
    if (_shots == nullptr) return;
    // Until the window has been painted once, not a fixed wait: the tests show many windows,
    // on machines of any speed.
    _drawn = false;
    _g.signal_connect_data(widget, "draw", (Callback)OnDrawn, this, nullptr, kConnectAfter);
    // The wait is at most 1500 passes of 20 ms, about 30 seconds. It ends as soon as OnDrawn
    // reports a paint.
    for (int i = 0; i < 1500 && !_drawn; i++) {
      Pump();
      Sleep20ms();
    }
    // A final pump processes events that came in after the paint.
    Pump();
    W *window = _g.widget_get_window(widget);
    if (window == nullptr) return;
    W *pixbuf = _g.pixbuf_get_from_window(window, 0, 0, _g.widget_get_allocated_width(widget),
                                          _g.widget_get_allocated_height(widget));
    if (pixbuf == nullptr) return;
    AString path(_shots);
    path += "/";
    path += name;
    path += ".png";
    _g.pixbuf_save(pixbuf, path, "png", nullptr, nullptr);
    _g.object_unref(pixbuf);
  }

#else
  // In the shipped build this is a constant null, so the picture branches in RunDialog and
  // RunUntilFinished never run.
  static constexpr const char *_shots = nullptr;
  void Shot(W *, const char *) {}
#endif

  // Runs fn on the UI thread and waits for it; called there, it just runs.
  void OnUi(void (*fn)(CGtkForm *, void *), void *args) {
    // On the UI thread the call must run at once: waiting on the condition would block the only
    // thread that serves requests.
    if (pthread_equal(pthread_self(), _uiThread)) {
      fn(this, args);
      return;
    }
    CSfxLock lock(_cs);
    // _cs is held while the request is posted. Wait releases it so ServeRequest can take the
    // request, and it takes _cs again before _requestDone is checked.
    _request = fn;
    _requestArgs = args;
    _requestDone = false;
    while (!_requestDone) _cond.Wait(_cs);
  }

  // The request is taken and its slot cleared under the lock, so it runs exactly once. The call
  // itself runs outside the lock, so _cs is not held across a modal dialog. Setting _requestDone
  // and broadcasting then release the waiting caller.
  void ServeRequest() {
    void (*fn)(CGtkForm *, void *);
    void *args;
    {
      CSfxLock lock(_cs);
      fn = _request;
      args = _requestArgs;
      _request = nullptr;
    }
    if (fn == nullptr) return;
    fn(this, args);
    {
      CSfxLock lock(_cs);
      _requestDone = true;
    }
    _cond.Broadcast();
  }

  // A stop signal (Ctrl+C in the terminal that started the program) cancels the question shown,
  // as its Cancel button does.
  static CGtkForm *g_watchForm;
  // Static because the timer's data is the dialog. Returning 1 keeps the check running every 100
  // ms until RunDialog removes it.
  static int WatchStop(void *dialog) {
    if (g_sfxStopSignal != 0) g_watchForm->_g.dialog_response(dialog, kResponseCancel);
    return 1;
  }

  // Shows a question and waits for its answer (in the test build, see above).
  int RunDialog(W *dialog, const char *shotName) {
    // g_watchForm is set before the timer starts, so WatchStop always finds a form.
    _g.widget_show_all(dialog);
    g_watchForm = this;
    const unsigned watch = _g.timeout_add(100, WatchStop, dialog);
#ifdef SFX_TEST_HOOKS
    if (_shots != nullptr) {
      Shot(dialog, shotName);
      g_autoForm = this;
      _g.timeout_add(100, AutoOk, dialog);
    }
#else
    (void)shotName;
#endif
    // If a stop signal has already arrived, the dialog is never run and the answer is Cancel.
    // Otherwise dialog_run blocks in a nested main loop until a response.
    const int response = g_sfxStopSignal != 0 ? kResponseCancel : _g.dialog_run(dialog);
    // The watch is removed so it cannot fire on a dialog the caller is about to destroy.
    _g.source_remove(watch);
    return response;
  }

  // A question with the template's OK and Cancel buttons.
  W *Dialog(const char *caption, UInt16 templateId) {
    // Control 2 of each template is its Cancel text and control 1 its OK text. Setting OK as the
    // default response lets Enter in an entry accept the dialog.
    W *dialog = _g.dialog_new_with_buttons(caption, _window, kModal, T(templateId, 2), kResponseCancel,
                                           T(templateId, 1), kResponseOk, nullptr);
    _g.dialog_set_default_response(dialog, kResponseOk);
    return dialog;
  }

  // Rows read from the left edge, as the check and radio buttons beneath them do.
  W *Row(W *box, const char *text) {
    // The label is returned so that the progress window can change its text later.
    W *label = _g.label_new(text);
    _g.label_set_xalign(label, 0);
    _g.box_pack_start(box, label, 0, 0, 2);
    return label;
  }

  // This only asks the progress to cancel. The window stays until ProgressClose destroys it.
  static void OnCancelClicked(W *, void *self) {
    CGtkForm *form = (CGtkForm *)self;
    if (form->_progress != nullptr) form->_progress->Cancel();
  }
  static int OnDelete(W *, void *, void *self) {
    OnCancelClicked(nullptr, self);
    return 1;  // the window stays until the worker has stopped
  }
  // The button's text alternates between template 130's controls 1005 and 1007 as the state flips.
  static void OnPauseClicked(W *, void *self) {
    CGtkForm *form = (CGtkForm *)self;
    if (form->_progress == nullptr) return;
    form->_paused = !form->_paused;
    if (form->_paused) form->_progress->Pause();
    else form->_progress->Continue();
    form->_g.button_set_label(form->_pauseButton, T(130, form->_paused ? 1007 : 1005));
  }
  // The signal's data is the entry, so the form comes from g_browseForm, which is set before the
  // handler is connected.
  static void OnShowPassword(W *check, void *entry) {
    CGtkForm *form = g_browseForm;
    form->_g.entry_set_visibility(entry, form->_g.toggle_button_get_active(check));
  }
  // An accepted folder replaces the entry's text. g_free accepts a null name, so it is called
  // either way.
  static void OnBrowse(W *, void *entry) {
    CGtkForm *form = g_browseForm;
    W *chooser = form->_g.file_chooser_dialog_new("", nullptr, kChooserSelectFolder, T(129, 2), kResponseCancel,
                                                   T(131, 1), kResponseAccept, nullptr);
    if (form->_g.dialog_run(chooser) == kResponseAccept) {
      char *name = form->_g.file_chooser_get_filename(chooser);
      if (name != nullptr) form->_g.entry_set_text(entry, name);
      form->_g.g_free(name);
    }
    form->_g.widget_destroy(chooser);
  }
  // Static because the browse and show-password handlers get a widget as their data, not the form.
  static CGtkForm *g_browseForm;

 public:
  bool Init() {
    // With neither display variable set there is no point loading GTK, and CreateGtkForm then
    // returns null.
    if (getenv("DISPLAY") == nullptr && getenv("WAYLAND_DISPLAY") == nullptr) return false;
    if (!LoadGtk(_g)) return false;
    if (!_g.init_check(nullptr, nullptr)) return false;
    // Every later GTK call must come from this thread, and OnUi compares against it.
    _uiThread = pthread_self();
#ifdef SFX_TEST_HOOKS
    _shots = getenv("TAZLO_SFX_SCREENSHOTS");
#endif
    return true;
  }

  // GTK is called directly here, not through OnUi, so this must run on the UI thread. folder and
  // openAfter change only on OK, and the result is 1 for OK and 2 for anything else.
  int AskFolder(const WChar *title, UString &folder, bool &openAfter) override {
    W *dialog = Dialog(Caption(title, 129), 129);
    W *box = _g.dialog_get_content_area(dialog);
    _g.container_set_border_width(box, 10);
    Row(box, T(129, 1025));
    W *line = _g.box_new(kHorizontal, 4);
    W *entry = _g.entry_new();
    _g.entry_set_text(entry, Utf8(folder));
    _g.entry_set_activates_default(entry, 1);
    _g.box_pack_start(line, entry, 1, 1, 0);
    W *browse = _g.button_new_with_label("...");
    // Set before the handler is connected, since OnBrowse receives only the entry.
    g_browseForm = this;
    _g.signal_connect_data(browse, "clicked", (Callback)OnBrowse, entry, nullptr, 0);
    _g.box_pack_start(line, browse, 0, 0, 0);
    _g.box_pack_start(box, line, 0, 0, 4);
    W *open = _g.check_button_new_with_mnemonic(T(129, 1024));
    _g.toggle_button_set_active(open, openAfter ? 1 : 0);
    _g.box_pack_start(box, open, 0, 0, 4);
    _g.window_set_default_size(dialog, 510, 126);
    const int response = RunDialog(dialog, "folder");
    if (response == kResponseOk) {
      folder = FromUtf8(_g.entry_get_text(entry));
      openAfter = _g.toggle_button_get_active(open) != 0;
      _openAfter = openAfter;
    }
    _g.widget_destroy(dialog);
    // The destroyed dialog is cleared from the screen before the next window appears.
    Pump();
    return response == kResponseOk ? 1 : 2;
  }

  struct MessageArgs {
    const WChar *Title;
    const WChar *Text;
  };
  void ShowMessage(const WChar *title, const WChar *text) override {
    // args lives in this frame, which stays alive because OnUi waits until the dialog has been
    // answered.
    MessageArgs args = {title, text};
    OnUi([](CGtkForm *self, void *p) {
      const MessageArgs &a = *(const MessageArgs *)p;
      // The text goes in as the argument of "%s", so a '%' in a message prints literally instead
      // of being read as a format.
      W *dialog = self->_g.message_dialog_new(self->_window, kModal, kMessageError, kButtonsOk, "%s",
                                              (const char *)Utf8(a.Text));
      self->_g.window_set_title(dialog, Caption(a.Title, 122));
      self->RunDialog(dialog, "message");
      self->_g.widget_destroy(dialog);
    }, &args);
  }

  void ProgressShow(const WChar *title, const WChar *archivePath) override {
    const AString path = Utf8(archivePath);
    // With no slash, the -1 result makes _selfName the whole path. For example, "/tmp/setup.run"
    // gives "setup.run".
    const int slash = path.ReverseFind('/');
    _selfName = path.Mid(slash + 1);
    // A plain top-level window, not modal. Later questions use it as their parent.
    _window = _g.window_new(kWindowTopLevel);
    _g.window_set_title(_window, Caption(title, 130));
    _g.window_set_default_size(_window, 510, 214);
    _g.container_set_border_width(_window, 10);
    W *box = _g.box_new(kVertical, 4);
    _g.container_add(_window, box);
    Row(box, AString(T(130, 1026)) + " " + path);
    _elapsedLabel = Row(box, AString(T(130, 1009)) + " 00:00:00");
    _estimateLabel = Row(box, AString(T(130, 1011)) + " 00:00:00");
    _percentLabel = Row(box, "0%");
    _g.label_set_xalign(_percentLabel, 1);
    _bar = _g.progress_bar_new();
    _g.box_pack_start(box, _bar, 0, 0, 4);
    _fileLabel = Row(box, "");
    _openCheck = _g.check_button_new_with_mnemonic(T(130, 1024));
    _g.toggle_button_set_active(_openCheck, _openAfter ? 1 : 0);
    _g.box_pack_start(box, _openCheck, 0, 0, 2);
    // At the right, where the dialogs keep theirs.
    W *buttons = _g.box_new(kHorizontal, 4);
    _g.widget_set_halign(buttons, kAlignEnd);
    _pauseButton = _g.button_new_with_mnemonic(T(130, 1005));
    _g.signal_connect_data(_pauseButton, "clicked", (Callback)OnPauseClicked, this, nullptr, 0);
    W *cancel = _g.button_new_with_mnemonic(T(130, 2));
    _g.signal_connect_data(cancel, "clicked", (Callback)OnCancelClicked, this, nullptr, 0);
    _g.signal_connect_data(_window, "delete-event", (Callback)OnDelete, this, nullptr, 0);
    _g.box_pack_start(buttons, _pauseButton, 0, 0, 0);
    _g.box_pack_start(buttons, cancel, 0, 0, 0);
    _g.box_pack_start(box, buttons, 0, 0, 4);
    _g.widget_show_all(_window);
  }

  // Once the progress window has existed, the check box's last state (read in ProgressClose)
  // decides. Before that, the caller's choice stands.
  bool OpenFolderWanted(bool chosen) override { return _openCheck != nullptr ? _openAfter : chosen; }

  // This runs on the worker and only stores values for the UI loop. A negative percent keeps the
  // previous one but still replaces the file name.
  void ProgressUpdate(int percent, const WChar *currentFile, UInt64, UInt64) override {
    CSfxLock lock(_cs);
    if (percent >= 0) _percent = percent;
    _file = currentFile != nullptr ? currentFile : u"";
    _dirty = true;
  }

  void ProgressClose() override {
    // The box is read before the window is destroyed, since the widget goes with it. _openCheck is
    // not cleared afterwards, so OpenFolderWanted keeps answering from _openAfter.
    if (_openCheck != nullptr) _openAfter = _g.toggle_button_get_active(_openCheck) != 0;
    if (_window != nullptr) _g.widget_destroy(_window);
    _window = nullptr;
    Pump();
  }

  struct PasswordArgs {
    const WChar *Title;
    const WChar *FileName;
    UString *Password;
    bool Ok;
  };
  bool AskPassword(const WChar *title, const WChar *fileName, UString &password) override {
    // Ok starts false, so a cancelled or interrupted dialog leaves password unchanged and returns
    // false.
    PasswordArgs args = {title, fileName, &password, false};
    OnUi([](CGtkForm *self, void *p) {
      PasswordArgs &a = *(PasswordArgs *)p;
      CGtk &g = self->_g;
      W *dialog = self->Dialog(Caption(a.Title, 131), 131);
      W *box = g.dialog_get_content_area(dialog);
      g.container_set_border_width(box, 10);
      self->Row(box, T(131, 1035));
      // Encrypted headers hide every name: then no name is shown.
      if (a.FileName != nullptr && a.FileName[0] != 0) self->Row(box, Utf8(a.FileName));
      self->Row(box, Plain(T(131, 1033)));
      W *entry = g.entry_new();
      g.entry_set_visibility(entry, 0);
      g.entry_set_activates_default(entry, 1);
      g.box_pack_start(box, entry, 0, 0, 4);
      W *show = g.check_button_new_with_label(T(131, 1008));
      g_browseForm = self;
      g.signal_connect_data(show, "toggled", (Callback)OnShowPassword, entry, nullptr, 0);
      g.box_pack_start(box, show, 0, 0, 2);
      g.window_set_default_size(dialog, 360, -1);
      a.Ok = self->RunDialog(dialog, "password") == kResponseOk;
      if (a.Ok) *a.Password = FromUtf8(g.entry_get_text(entry));
      // The typed text is emptied from the entry before the dialog is destroyed.
      g.entry_set_text(entry, "");
      g.widget_destroy(dialog);
    }, &args);
    return args.Ok;
  }

  struct OverwriteArgs {
    const WChar *Title;
    const CSfxOverwriteQuestion *Question;
    bool *ApplyToAll;
    int Choice;
  };
  int AskOverwrite(const WChar *title, const CSfxOverwriteQuestion &question, bool &applyToAll) override {
    // Choice starts as Cancel and applyToAll is left untouched unless the dialog is answered with
    // OK.
    OverwriteArgs args = {title, &question, &applyToAll, kSfxOverwriteCancel};
    OnUi([](CGtkForm *self, void *p) {
      OverwriteArgs &a = *(OverwriteArgs *)p;
      CGtk &g = self->_g;
      W *dialog = self->Dialog(Caption(a.Title, 132), 132);
      W *box = g.dialog_get_content_area(dialog);
      g.container_set_border_width(box, 10);
      self->Row(box, T(132, 1027));
      const AString existingPath = Utf8(a.Question->ExistingPath);
      // Only the part after the last '/' is shown, not the whole path.
      self->Row(box, existingPath.Mid(existingPath.ReverseFind('/') + 1));
      self->Row(box, T(132, 1030));
      self->Row(box, AString("    ") + Utf8(a.Question->ExistingSize) + "  " + Utf8(a.Question->ExistingTime));
      self->Row(box, T(132, 1031));
      self->Row(box, AString("    ") + Utf8(a.Question->NewSize) + "  " + Utf8(a.Question->NewTime));
      // The first radio button starts a group, and the next two join it by naming it. As the
      // group's first member, Skip starts selected.
      W *skip = g.radio_button_new_with_mnemonic_from_widget(nullptr, T(132, 1015));
      W *replace = g.radio_button_new_with_mnemonic_from_widget(skip, T(132, 1016));
      const AString pattern(T(132, 1017));
      const int at = pattern.Find('%');
      // The two characters of "%s" are replaced by the new name. For example, "Extract as %s (_R)"
      // with "a (1).txt" becomes "Extract as a (1).txt (_R)".
      W *rename = g.radio_button_new_with_mnemonic_from_widget(
          skip, pattern.Left(at) + Utf8(a.Question->NewName) + pattern.Mid(at + 2));
      W *all = g.check_button_new_with_mnemonic(T(132, 1019));
      for (W *w : {skip, replace, rename, all}) g.box_pack_start(box, w, 0, 0, 2);
      if (self->RunDialog(dialog, "overwrite") == kResponseOk) {
        // Replace is checked first, then Rename, and anything else counts as Skip.
        a.Choice = g.toggle_button_get_active(replace)  ? kSfxOverwriteReplace
                   : g.toggle_button_get_active(rename) ? kSfxOverwriteRename
                                                        : kSfxOverwriteSkip;
        *a.ApplyToAll = g.toggle_button_get_active(all) != 0;
      }
      g.widget_destroy(dialog);
    }, &args);
    return args.Choice;
  }

  struct ErrorsArgs {
    const WChar *Title;
    const CSfxErrorList *Errors;
  };
  void ShowErrorList(const WChar *title, const CSfxErrorList &errors) override {
    ErrorsArgs args = {title, &errors};
    OnUi([](CGtkForm *self, void *p) {
      ErrorsArgs &a = *(ErrorsArgs *)p;
      CGtk &g = self->_g;
      // The list has only an OK button, from template 133's control 1.
      W *dialog = g.dialog_new_with_buttons(Caption(a.Title, 133), self->_window, kModal, T(133, 1), kResponseOk,
                                            nullptr);
      W *box = g.dialog_get_content_area(dialog);
      g.container_set_border_width(box, 10);
      Int32 second = 0;
      a.Errors->GetSecondNumber(&second);
      // The header joins string 108 with the error count and string 109 with the list's second
      // number.
      self->Row(box, Formatted(108, Number(a.Errors->GetCount())) + " " + Formatted(109, Number((UInt32)second)));
      unsigned long types[2] = {kTypeString, kTypeString};
      W *store = g.list_store_newv(2, types);
      for (UInt32 i = 0; i < a.Errors->GetCount(); i++) {
        WChar name[1024], message[1024];
        Int32 code = 0;
        a.Errors->GetName(i, name, 1024);
        a.Errors->GetCode(i, &code);
        // The user's text, not the error's name.
        SfxGetErrorText((UInt32)code, message, 1024);
        // Four pointer-sized slots leave room for GTK's iterator, an int stamp and three pointers,
        // on the stack.
        void *iter[4];  // GtkTreeIter: a stamp and three pointers
        g.list_store_append(store, iter);
        // Column and value pairs end with -1. The Utf8 temporaries live until the end of the
        // statement, which covers the copy that list_store_set makes.
        g.list_store_set(store, iter, 0, (const char *)Utf8(name), 1, (const char *)Utf8(message), -1);
      }
      W *list = g.tree_view_new_with_model(store);
      // The view holds its own reference to the store, so dropping this one ties the store's life
      // to the view.
      g.object_unref(store);
      WChar header[64];
      const int widths[2] = {120, 280};
      for (int column = 0; column < 2; column++) {
        // Column 0 takes its header from string 111 and column 1 from string 110.
        SfxLoadString(column == 0 ? 111 : 110, header, 64);
        g.tree_view_insert_column_with_attributes(list, -1, Utf8(header), g.cell_renderer_text_new(), "text", column,
                                                  nullptr);
        W *c = g.tree_view_get_column(list, column);
        g.tree_view_column_set_resizable(c, 1);
        g.tree_view_column_set_fixed_width(c, widths[column]);
      }
      W *scroll = g.scrolled_window_new(nullptr, nullptr);
      g.widget_set_size_request(scroll, 441, 280);
      g.container_add(scroll, list);
      g.box_pack_start(box, scroll, 1, 1, 4);
      g.window_set_default_size(dialog, 461, 363);
      self->RunDialog(dialog, "errors");
      g.widget_destroy(dialog);
    }, &args);
  }

  // This is the UI thread's loop while the worker runs. Each pass of about 20 ms pumps events,
  // serves at most one request and redraws changed progress. Every 15th pass it also updates the
  // clocks.
  void RunUntilFinished(CSfxProgress &progress) override {
    _progress = &progress;
    bool shot = false;
    int tick = 0;
    while (!progress.IsFinished()) {
      Pump();
      ServeRequest();
      {
        CSfxLock lock(_cs);
        if (_dirty && _bar != nullptr) {
          _dirty = false;
          // The bar uses permille, finer than the label's percent. For example, 457 permille fills
          // 0.457 of the bar.
          _g.progress_bar_set_fraction(_bar, progress.GetPermille() / 1000.0);
          char buf[16];
          ConvertUInt64ToString((UInt64)_percent, buf);
          AString text(buf);
          text += "%";
          _g.label_set_text(_percentLabel, text);
          _g.label_set_text(_fileLabel, Utf8(_file));
          // The caption is rebuilt only when the whole percent changes, not on every redraw.
          if (_percent != _captionPercent) {
            // "NN% name" in the caption's string.
            _captionPercent = _percent;
            _g.window_set_title(_window, Formatted(107, text + " " + _selfName));
          }
        }
      }
      // While paused, the clocks are not updated and so stay still.
      if (++tick % 15 == 0 && !_paused && _elapsedLabel != nullptr) {
        UInt64 elapsed, estimate;
        progress.GetTimes(elapsed, estimate);
        _g.label_set_text(_elapsedLabel, AString(T(130, 1009)) + " " + Clock(elapsed));
        _g.label_set_text(_estimateLabel, AString(T(130, 1011)) + " " + Clock(estimate));
      }
      if (_shots != nullptr && !shot && _window != nullptr) {
        shot = true;
        // The worker waits while the picture is taken, so the window shows a moment of the run.
        progress.Pause();
        Shot(_window, "progress");
        progress.Continue();
      }
      Sleep20ms();
    }
    // One more pass after the loop, so a request posted during the last pass is not left waiting.
    ServeRequest();
    // Cleared so that Cancel or Pause clicks after the run reach no progress object.
    _progress = nullptr;
  }

  // Each part has at least two digits and hours are not capped. For example, 3725000 ms is 3725 s,
  // which shows as "01:02:05", and 100 hours shows as "100:00:00".
  static AString Clock(UInt64 ms) {
    const UInt64 s = ms / 1000;
    char buf[32];
    const UInt64 parts[3] = {s / 3600, s % 3600 / 60, s % 60};
    AString out;
    for (int i = 0; i < 3; i++) {
      if (i != 0) out += ":";
      ConvertUInt64ToString(parts[i], buf);
      if (parts[i] < 10) out += "0";
      out += buf;
    }
    return out;
  }

  void OpenFolder(const WChar *folder) override {
    const AString path = Utf8(folder);
    struct stat st;
    // Only an existing folder is opened; any other path is silently ignored.
    if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return;
    // The desktop's opener with an argument list, never through a shell.
    char *argv[] = {(char *)"xdg-open", (char *)path.Ptr(), nullptr};
    pid_t pid;
    // posix_spawnp searches PATH for xdg-open. The child is not waited for, and a failed start is
    // ignored.
    posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
  }
};

// These are the statics that the GTK callbacks use in place of user data.
CGtkForm *CGtkForm::g_browseForm = nullptr;
CGtkForm *CGtkForm::g_watchForm = nullptr;
#ifdef SFX_TEST_HOOKS
CGtkForm *CGtkForm::g_autoForm = nullptr;
#endif

}  // namespace

// When there is no display or GTK, or when GTK fails to initialise, the form is deleted and null
// is returned.
CSfxForm *CreateGtkForm() {
  CGtkForm *form = new CGtkForm;
  if (form->Init()) return form;
  delete form;
  return nullptr;
}
