#include "AppText.h"

#include <mutex>

namespace {
std::mutex gHandlerLock;
MessageHandler& Handler() {
  static MessageHandler handler;
  return handler;
}
HMODULE gTableModule = nullptr;
}  // namespace

void SetAppStringTableModule(HMODULE module) { gTableModule = module; }

CStringTable& AppStringTable() {
  static CStringTable table(gTableModule);
  return table;
}

std::wstring KeyText(const wchar_t* key) { return AppStringTable().GetKeyText(key); }

MessageHandler SetMessageHandler(MessageHandler handler) {
  std::lock_guard<std::mutex> lock(gHandlerLock);
  MessageHandler old = std::move(Handler());
  Handler() = std::move(handler);
  return old;
}

int ShowMessageByKey(const wchar_t* key, unsigned type) {
  MessageHandler handler;
  {
    std::lock_guard<std::mutex> lock(gHandlerLock);
    handler = Handler();
  }
  const std::wstring text = KeyText(key);
  return handler ? handler(text, type) : kAnswerOk;
}
