#include "XdndFiles.h"

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QUrl>

namespace {

xcb_connection_t* Connection() {
  auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

uint32_t Atom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(qstrlen(name)), name), nullptr);
  const uint32_t atom = reply ? reply->atom : uint32_t{XCB_ATOM_NONE};
  free(reply);
  return atom;
}

}  // namespace

void CXdndFiles::Offer(const QStringList& files) {
  static CXdndFiles* answer = nullptr;
  if (!answer) {
    if (!Connection()) return;
    answer = new CXdndFiles;
    if (!answer->Prepare()) return;
    QCoreApplication::instance()->installNativeEventFilter(answer);
  }
  answer->uriList_.clear();
  for (const QString& file : files) answer->uriList_ += QUrl::fromLocalFile(file).toEncoded() + "\r\n";
  answer->gnomeList_ = files.isEmpty() ? QByteArray() : "copy\n" + QByteArray(answer->uriList_).replace("\r\n", "\n").trimmed();
}

bool CXdndFiles::Prepare() {
  xcb_connection_t* connection = Connection();
  if (!connection) return false;
  selection_ = Atom(connection, "XdndSelection");
  uriListType_ = Atom(connection, "text/uri-list");
  gnomeType_ = Atom(connection, "x-special/gnome-copied-files");
  prepared_ = selection_ != XCB_ATOM_NONE && uriListType_ != XCB_ATOM_NONE;
  return prepared_;
}

bool CXdndFiles::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (!prepared_ || uriList_.isEmpty() || eventType != "xcb_generic_event_t") return false;
  auto* event = static_cast<xcb_generic_event_t*>(message);
  if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST) return false;
  auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
  if (request->selection != selection_) return false;
  const QByteArray* data = request->target == uriListType_ ? &uriList_
                           : request->target == gnomeType_ ? &gnomeList_
                                                           : nullptr;
  // Everything else (the list of types, the program's own formats) stays Qt's.
  if (!data || data->isEmpty()) return false;
  xcb_connection_t* connection = Connection();
  if (!connection) return false;
  // An old client names no property: the target's name is the one to use.
  const xcb_atom_t property = request->property != XCB_ATOM_NONE ? request->property : request->target;
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request->requestor, property, request->target, 8,
                      static_cast<uint32_t>(data->size()), data->constData());
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = request->time;
  notify.requestor = request->requestor;
  notify.selection = request->selection;
  notify.target = request->target;
  notify.property = property;
  xcb_send_event(connection, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
  xcb_flush(connection);
  return true;
}
