// The archiver's message boxes: a text, the product name as caption, and the buttons and icon
// of the message type (64 information, 36 question with Yes and No, 292 the same with No as the
// default). Answers are the system's button ids (1 OK, 6 Yes, 7 No).
#pragma once

#include <memory>
#include <string>

class QMessageBox;
class QWidget;

// The box, not shown (the screenshot program draws it).
std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, const std::wstring& text, unsigned type);
// Shows it modally on the user-interface thread (a worker waits for the answer there).
int ShowMessageBox(QWidget* parent, const std::wstring& text, unsigned type);
// From now on the core's messages by key come up as these boxes, over the active window.
void InstallUiMessageHandler();
