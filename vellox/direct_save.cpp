#include "direct_save.h"

#include <QGuiApplication>

#ifdef VELLOX_HAVE_XCB
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#endif

namespace DirectSave {

#ifdef VELLOX_HAVE_XCB
namespace {

xcb_connection_t* connection() {
  if (QGuiApplication::platformName() != u"xcb") return nullptr;
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(reply);
  return a;
}

}  // namespace

bool available() { return connection() != nullptr; }

quint32 offer(const QString& fileName) {
  xcb_connection_t* c = connection();
  if (!c) return 0;
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom(c, "XdndSelection")), nullptr);
  const xcb_window_t window = owner ? owner->owner : xcb_window_t(XCB_WINDOW_NONE);
  std::free(owner);
  if (window == XCB_WINDOW_NONE) return 0;
  const QByteArray name = fileName.toUtf8();
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "XdndDirectSave0"), atom(c, "text/plain"), 8,
                      uint32_t(name.size()), name.constData());
  xcb_flush(c);
  return window;
}

QByteArray read(quint32 window) {
  xcb_connection_t* c = connection();
  if (!c || !window) return {};
  // A path is at most 4096 bytes; the length is in 32-bit units.
  const xcb_get_property_cookie_t cookie =
      xcb_get_property(c, 0, window, atom(c, "XdndDirectSave0"), XCB_GET_PROPERTY_TYPE_ANY, 0, 4096 / 4 + 64);
  xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
  QByteArray text;
  if (reply && reply->format == 8)
    text = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
  std::free(reply);
  return text;
}

void withdraw(quint32 window) {
  xcb_connection_t* c = connection();
  if (!c || !window) return;
  xcb_delete_property(c, window, atom(c, "XdndDirectSave0"));
  xcb_flush(c);
}

#else

bool available() { return false; }
quint32 offer(const QString&) { return 0; }
QByteArray read(quint32) { return {}; }
void withdraw(quint32) {}

#endif

}  // namespace DirectSave
