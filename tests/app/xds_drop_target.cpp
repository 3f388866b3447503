// A drop target for the end-to-end check: a plain X11 window that accepts drags (XDND version 5)
// and, like a file manager, saves a dropped item through XdndDirectSave into a folder, or asks for
// the file URLs. It drives the drag itself with the XTEST pointer: press on the row the program
// reported, move onto this window, release.
// Usage: xds_drop_target <row file> <folder> xds|uri
// Prints "xds: <answer> <name>" or "uri: <urls>"; exits 0 when the drop went through.
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

xcb_connection_t* c;
xcb_window_t root, self;

xcb_atom_t atom(const char* name) {
  const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name);
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, cookie, nullptr);
  const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(r);
  return a;
}

std::string property(xcb_window_t window, xcb_atom_t name) {
  xcb_get_property_reply_t* r =
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 65536), nullptr);
  std::string text;
  if (r) text.assign(static_cast<const char*>(xcb_get_property_value(r)), size_t(xcb_get_property_value_length(r)));
  std::free(r);
  return text;
}

void sendMessage(xcb_window_t to, xcb_atom_t type, uint32_t d0, uint32_t d1, uint32_t d2, uint32_t d3, uint32_t d4) {
  xcb_client_message_event_t e{};
  e.response_type = XCB_CLIENT_MESSAGE;
  e.format = 32;
  e.window = to;
  e.type = type;
  e.data.data32[0] = d0;
  e.data.data32[1] = d1;
  e.data.data32[2] = d2;
  e.data.data32[3] = d3;
  e.data.data32[4] = d4;
  xcb_send_event(c, 0, to, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
  xcb_flush(c);
}

void pointer(uint8_t type, uint8_t detail, int x = 0, int y = 0) {
  xcb_test_fake_input(c, type, detail, XCB_CURRENT_TIME, root, int16_t(x), int16_t(y), 0);
  xcb_flush(c);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

// Events for up to ms milliseconds; each goes to handle, which returns true to stop.
template <typename Handle>
bool pump(int ms, Handle handle) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      const bool stop = handle(e);
      std::free(e);
      if (stop) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string rowFile = argv[1], folder = argv[2], mode = argv[3];
  c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 2;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  root = screen->root;
  const int wx = 880, wy = 460, ww = 360, wh = 360;
  self = xcb_generate_id(c);
  const uint32_t values[] = {screen->white_pixel, 1, XCB_EVENT_MASK_PROPERTY_CHANGE};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, self, root, wx, wy, ww, wh, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  const uint32_t version = 5;
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, self, atom("XdndAware"), XCB_ATOM_ATOM, 32, 1, &version);
  xcb_map_window(c, self);
  xcb_flush(c);

  int rx = -1, ry = -1;
  for (int i = 0; i < 600 && rx < 0; ++i) {
    std::ifstream in(rowFile);
    if (!(in >> rx >> ry)) rx = -1, std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (rx < 0) {
    std::puts("no row to drag");
    return 1;
  }

  // The program's window came up after this one: this one goes back on top.
  const uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(c, self, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  xcb_flush(c);

  const xcb_atom_t enter = atom("XdndEnter"), position = atom("XdndPosition"), status = atom("XdndStatus"),
                   drop = atom("XdndDrop"), finished = atom("XdndFinished"), copy = atom("XdndActionCopy"),
                   selection = atom("XdndSelection"), directSave = atom("XdndDirectSave0"),
                   uriList = atom("text/uri-list"), plain = atom("text/plain"), data = atom("VX_DROP_DATA");
  xcb_window_t source = XCB_WINDOW_NONE;
  uint32_t dropTime = 0;
  bool positioned = false, dropped = false;
  auto onDrag = [&](xcb_generic_event_t* e) {
    if ((e->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
    auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
    if (m->type == enter) source = m->data.data32[0];
    if (m->type == position) {
      source = m->data.data32[0];
      sendMessage(source, status, self, 1, 0, 0, copy);  // accepted, copy
      positioned = true;
    }
    if (m->type == drop) {
      source = m->data.data32[0];
      dropTime = m->data.data32[2];
      dropped = true;
      return true;
    }
    return false;
  };

  // Press on the row, move past the drag distance in small steps, then onto this window.
  pointer(XCB_MOTION_NOTIFY, 0, rx, ry);
  pointer(XCB_BUTTON_PRESS, 1);
  const int tx = wx + ww / 2, ty = wy + wh / 2;
  for (int step = 1; step <= 20; ++step) {
    pointer(XCB_MOTION_NOTIFY, 0, rx + (tx - rx) * step / 20, ry + (ty - ry) * step / 20);
    pump(20, onDrag);
  }
  for (int i = 0; i < 10 && !positioned; ++i) {
    pointer(XCB_MOTION_NOTIFY, 0, tx + (i % 2), ty);
    pump(100, onDrag);
  }
  pointer(XCB_BUTTON_RELEASE, 1);
  if (!positioned || !pump(5000, onDrag) || !dropped) {
    std::printf("no drop (positioned %d)\n", int(positioned));
    return 1;
  }

  std::string name;
  xcb_atom_t wanted = uriList;
  if (mode == "xds") {
    // What a file manager does: the suggested name, then where to save it, then the request.
    name = property(source, directSave);
    if (name.empty()) {
      std::puts("xds: no file name offered");
      return 1;
    }
    const std::string uri = "file://" + folder + "/" + name;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, source, directSave, plain, 8, uint32_t(uri.size()), uri.data());
    wanted = directSave;
  }
  xcb_convert_selection(c, self, selection, wanted, data, dropTime);
  xcb_flush(c);
  bool answered = false;
  pump(30000, [&](xcb_generic_event_t* e) {
    if ((e->response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
    answered = reinterpret_cast<xcb_selection_notify_event_t*>(e)->property != XCB_ATOM_NONE;
    return true;
  });
  const std::string answer = answered ? property(self, data) : std::string();
  sendMessage(source, finished, self, answered ? 1 : 0, answered ? copy : 0, 0, 0);
  xcb_flush(c);
  if (mode == "xds")
    std::printf("xds: %s %s\n", answer.c_str(), name.c_str());
  else
    std::printf("uri: %s\n", answer.c_str());
  xcb_disconnect(c);
  return answered && !answer.empty() ? 0 : 1;
}
