// Texts by string key for the windowed program, and the one way its core shows a message: the
// windows install a handler; headless (tests, before the main window exists) the message goes
// to the handler that is set, or nowhere.
#pragma once

#include <functional>
#include <string>

#include "StringTable.h"

// Message box types used by the archiver.
inline constexpr unsigned kMessageInformation = 64;  // MB_ICONINFORMATION | MB_OK
inline constexpr unsigned kMessageYesNo = 36;        // MB_ICONQUESTION | MB_YESNO
inline constexpr unsigned kMessageYesNoDefaultNo = 292;
inline constexpr int kAnswerYes = 6;  // IDYES
inline constexpr int kAnswerNo = 7;   // IDNO
inline constexpr int kAnswerOk = 1;   // IDOK

// The program's one string table (its resource loader lies beside the program).
CStringTable& AppStringTable();
// Tools and tests that run outside the installation folder name a module that lies beside the
// resource loader; only before the first lookup.
void SetAppStringTableModule(HMODULE module);
// The text of a key, or the key itself.
std::wstring KeyText(const wchar_t* key);

using MessageHandler = std::function<int(const std::wstring& text, unsigned type)>;
// Returns the handler it replaces.
MessageHandler SetMessageHandler(MessageHandler handler);
// Shows the key's text; the answer (IDOK when no handler is set).
int ShowMessageByKey(const wchar_t* key, unsigned type);
