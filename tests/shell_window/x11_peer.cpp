/*
 * Drives windows on an X display from outside, as a separate client: it finds them by title or by
 * their transient hint, sends them client messages and fakes mouse and keyboard input through
 * XTest. Each public call opens its own connection and closes it on return, so nothing carries
 * over between calls but Xlib's error handler, which is set for the whole process. The dialog
 * calls go through focus_dialog before faking a key, while clicks, wheel turns and type_text look
 * up no window and land on whatever is under the pointer or has the focus. Longer waits run
 * against deadlines stretched by wait_scaled; the short pauses between steps are fixed.
 */
#include "x11_peer.hpp"

#include "desktop.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

namespace trevane::testing {
namespace {

using Clock = std::chrono::steady_clock;

struct DisplayCloser {
  // Closing the connection also makes the server destroy the windows created through it, which
  // covers the early returns that skip XDestroyWindow.
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Gives an empty string when the property is absent or is not of type UTF8_STRING, so such a
// window compares as untitled.
std::string window_name(Display* d, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, rest;
  unsigned char* data = nullptr;
  std::string name;
  // The length is counted in 32-bit units, so up to 4096 bytes of the title are read.
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &rest,
                         &data) == Success &&
      data) {
    name.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return name;
}

// The first viewable top-level window whose title passes `accept`.
Window find_window_if(Display* d, const std::function<bool(const std::string&)>& accept) {
  // Only direct children of the root are examined, so the title must sit on such a window and not
  // on one nested deeper. XQueryTree lists children from bottom to top, so of several matches the
  // lowest in the stack wins.
  Window root = DefaultRootWindow(d), parent, *children = nullptr;
  unsigned count = 0;
  Window found = None;
  if (!XQueryTree(d, root, &root, &parent, &children, &count)) return None;
  for (unsigned i = 0; i < count && found == None; ++i) {
    XWindowAttributes attrs;
    // A window may vanish between the listing and this call; the call then returns zero and the
    // window is skipped.
    if (XGetWindowAttributes(d, children[i], &attrs) && attrs.map_state == IsViewable &&
        accept(window_name(d, children[i])))
      found = children[i];
  }
  if (children) XFree(children);
  return found;
}

// A viewable top-level window that belongs to another (a dialog).
Window find_transient(Display* d) {
  // None from the start, and checked after the call too: a hint that names no owner does not make
  // a window a dialog.
  Window root = DefaultRootWindow(d), parent, *children = nullptr, owner = None;
  unsigned count = 0;
  Window found = None;
  if (!XQueryTree(d, root, &root, &parent, &children, &count)) return None;
  for (unsigned i = 0; i < count && found == None; ++i) {
    XWindowAttributes attrs;
    if (XGetWindowAttributes(d, children[i], &attrs) && attrs.map_state == IsViewable &&
        XGetTransientForHint(d, children[i], &owner) && owner != None)
      found = children[i];
  }
  if (children) XFree(children);
  return found;
}

Window find_window(Display* d, const std::string& title) {
  return find_window_if(d, [&](const std::string& name) { return name == title; });
}

// Windows come and go while the peer looks at them (a dialog laying itself out, say): a request
// about one that is gone fails as a value instead of ending the process, as Xlib's own handler
// would.
int ignore_error(Display*, XErrorEvent*) {
  return 0;
}

// The handler must be in place before requests are made, since Xlib's default one exits the
// process on the first error. The result is null when the display cannot be opened, which callers
// check first.
DisplayPtr open(const std::string& display) {
  XSetErrorHandler(ignore_error);
  return DisplayPtr(XOpenDisplay(display.c_str()));
}

void send_client_message(Display* d, Window to, Atom type, std::array<long, 5> data) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = to;
  e.xclient.message_type = type;
  // Format 32 makes the data five longs, of which 32 bits each go over the wire.
  e.xclient.format = 32;
  for (int i = 0; i < 5; ++i) e.xclient.data.l[i] = data[i];
  // With an empty event mask the server delivers the event to the client that created the window,
  // whatever events that client selected.
  XSendEvent(d, to, False, NoEventMask, &e);
  XFlush(d);
}

// Handles events until `done` says so or the time is up.
bool pump(Display* d, std::chrono::milliseconds timeout, const std::function<bool(XEvent&)>& done) {
  // The deadline is fixed once, so a stream of unrelated events cannot extend the wait.
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    // The queue is emptied before polling because events Xlib has already read no longer make the
    // socket readable. XPending also flushes requests still buffered. Events left after `done`
    // returns true stay queued for the next call.
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (done(e)) return true;
    }
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    // Sleeps until the server sends something, but 20 ms at most, so that the deadline is looked
    // at again.
    poll(&fd, 1, 20);
  }
  return false;
}

// Presses and releases the key of `sym` (with Shift when the keymap needs it).
bool press_key(Display* d, KeySym sym) {
  // Zero means that no key of the current keymap produces this symbol.
  KeyCode code = XKeysymToKeycode(d, sym);
  if (!code) return false;
  // Compares with what the key gives unshifted: for `A` the key's first symbol is `a`, which
  // differs, so Shift is held; for `a` they agree and it is not.
  const bool shifted = XkbKeycodeToKeysym(d, code, 0, 0) != sym;
  KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
  if (shifted) XTestFakeKeyEvent(d, shift, True, CurrentTime);
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  if (shifted) XTestFakeKeyEvent(d, shift, False, CurrentTime);
  // Waits until the server has processed the fake events; the pause after it spaces the keys out
  // for the receiving program.
  XSync(d, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
  return true;
}

// Waits for a dialog, focuses it and lets it finish laying out.
std::string focus_dialog(Display* d) {
  using namespace std::chrono_literals;
  Window dialog = None;
  // Looks every 100 ms until a dialog shows up or the scaled 20 seconds are over.
  for (auto deadline = Clock::now() + wait_scaled(20s); dialog == None && Clock::now() < deadline;
       std::this_thread::sleep_for(100ms))
    dialog = find_transient(d);
  if (dialog == None) return "no dialog appeared";
  std::this_thread::sleep_for(500ms);  // let it finish laying out

  // Focus it as a window manager would; the one found may have given way to another meanwhile.
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(d, dialog, &attrs)) {
    dialog = find_transient(d);
    if (dialog == None || !XGetWindowAttributes(d, dialog, &attrs)) return "the dialog went away";
  }
  // The pointer goes to the middle of the dialog, which has to be given in root coordinates: a
  // 400x300 dialog at (100, 50) has its middle at (200, 150), so the pointer moves to (300, 200).
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(d, dialog, DefaultRootWindow(d), attrs.width / 2, attrs.height / 2, &x, &y,
                        &child);
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XSetInputFocus(d, dialog, RevertToParent, CurrentTime);
  // The focus change must have reached the server before callers fake keys, as those go to
  // whichever window has the focus.
  XSync(d, False);
  std::this_thread::sleep_for(200ms);
  return "";
}

}  // namespace

// True means that the request was sent, not that the window is gone: the program that owns it
// decides what to do with WM_DELETE_WINDOW.
bool close_window(const std::string& display, const std::string& title) {
  auto d = open(display);
  if (!d) return false;
  Window w = find_window(d.get(), title);
  if (w == None) return false;
  send_client_message(
      d.get(), w, XInternAtom(d.get(), "WM_PROTOCOLS", False),
      {static_cast<long>(XInternAtom(d.get(), "WM_DELETE_WINDOW", False)), CurrentTime, 0, 0, 0});
  return true;
}

// A display that cannot be opened gives zeros as well, the same as a missing window.
WindowGeometry window_geometry(const std::string& display, const std::string& title) {
  WindowGeometry geometry;
  auto d = open(display);
  if (!d) return geometry;
  Window w = find_window(d.get(), title);
  XWindowAttributes attrs;
  if (w == None || !XGetWindowAttributes(d.get(), w, &attrs)) return geometry;
  geometry.width = attrs.width;
  geometry.height = attrs.height;
  XSizeHints hints{};
  long supplied = 0;
  // The minimum is taken only when the window marks it as set; otherwise both fields stay zero.
  if (XGetWMNormalHints(d.get(), w, &hints, &supplied) && (hints.flags & PMinSize)) {
    geometry.min_width = hints.min_width;
    geometry.min_height = hints.min_height;
  }
  return geometry;
}

// Plays the source side of the XDND exchange: enter, one position per stop with a status awaited
// after each, then drop and the wait for finished. The file list itself travels through the
// XdndSelection selection, which the target may request during any of these waits.
std::string drop_files(const std::string& display, const std::string& title,
                       const std::vector<std::string>& paths,
                       const std::vector<std::pair<int, int>>& stops) {
  using namespace std::chrono_literals;
  auto owned = open(display);
  if (!owned) return "cannot open the display";
  Display* d = owned.get();
  Window target = find_window(d, title);
  if (target == None) return "no window titled " + title;

  auto atom = [d](const char* name) { return XInternAtom(d, name, False); };
  const Atom aware = atom("XdndAware"), enter = atom("XdndEnter"), position = atom("XdndPosition"),
             status = atom("XdndStatus"), drop = atom("XdndDrop"), finished = atom("XdndFinished"),
             selection = atom("XdndSelection"), copy = atom("XdndActionCopy"),
             uri_list = atom("text/uri-list");
  {
    Atom type;
    int format;
    unsigned long count, rest;
    unsigned char* data = nullptr;
    // Only the presence of the property matters here; its value is not used.
    XGetWindowProperty(d, target, aware, 0, 1, False, AnyPropertyType, &type, &format, &count,
                       &rest, &data);
    if (!data) return "the window accepts no drops";
    XFree(data);
  }

  std::string uris;
  for (const auto& path : paths) {
    // Percent-encode as file managers do.
    std::string encoded = "file://";
    for (unsigned char c : path) {
      if (std::isalnum(c) || std::string_view("/-_.~").find(c) != std::string_view::npos) {
        encoded += static_cast<char>(c);
      } else {
        // Room for the percent sign, two hex digits and the terminating zero.
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        encoded += hex;
      }
    }
    // The text/uri-list format ends each line with CR LF, the last one included.
    uris += encoded + "\r\n";
  }

  // Never mapped: this window only identifies the drag source and owns the selection, so it has to
  // live until the target reports the drop finished.
  Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(d, selection, source, CurrentTime);
  const long src = static_cast<long>(source);

  // Answers the target's requests for the dragged data; true for XdndStatus/XdndFinished.
  auto serve = [&](XEvent& e, Atom awaited) {
    if (e.type == SelectionRequest) {
      XSelectionRequestEvent& req = e.xselectionrequest;
      XEvent reply{};
      reply.xselection.type = SelectionNotify;
      reply.xselection.requestor = req.requestor;
      reply.xselection.selection = req.selection;
      reply.xselection.target = req.target;
      reply.xselection.time = req.time;
      // None tells the requestor that the conversion was refused; it is replaced below only for
      // the one type on offer.
      reply.xselection.property = None;
      if (req.target == uri_list) {
        // The data must be in the property before the notification goes out, because the target
        // reads it on receiving that event.
        XChangeProperty(d, req.requestor, req.property, uri_list, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(uris.data()),
                        static_cast<int>(uris.size()));
        reply.xselection.property = req.property;
      }
      XSendEvent(d, req.requestor, False, NoEventMask, &reply);
      XFlush(d);
      // Serving data does not end the wait; only the awaited client message does.
      return false;
    }
    return e.type == ClientMessage && e.xclient.message_type == awaited;
  };

  // The top byte of the second value carries protocol version 5. Its lowest bit is clear, meaning
  // that the offered types fit in the three slots that follow.
  send_client_message(d, target, enter, {src, 5L << 24, static_cast<long>(uri_list), 0, 0});
  for (const auto& [x, y] : stops) {
    // Root coordinates are packed into one value, x in the upper 16 bits and y in the lower: (300,
    // 200) gives 300 * 65536 + 200 = 19661000.
    send_client_message(
        d, target, position,
        {src, 0, (static_cast<long>(x) << 16) | y, CurrentTime, static_cast<long>(copy)});
    // The protocol has the source wait for a status before it sends another position.
    if (!pump(d, wait_scaled(5s), [&](XEvent& e) { return serve(e, status); }))
      return "the window did not answer a drag position";
  }
  // The drop message carries no coordinates, so it applies to the last position sent.
  send_client_message(d, target, drop, {src, 0, CurrentTime, 0, 0});
  if (!pump(d, wait_scaled(10s), [&](XEvent& e) { return serve(e, finished); }))
    return "the window did not finish the drop";
  XDestroyWindow(d, source);
  return "";
}

// The dialog is focused once, before the first key. An unknown or untypable key ends the call,
// with the keys before it already pressed.
std::string press_in_dialog(const std::string& display, const std::vector<std::string>& keys) {
  using namespace std::chrono_literals;
  auto owned = open(display);
  if (!owned) return "cannot open the display";
  Display* d = owned.get();
  if (auto error = focus_dialog(d); !error.empty()) return error;
  for (const auto& key : keys) {
    KeySym sym = XStringToKeysym(key.c_str());
    if (sym == NoSymbol || !press_key(d, sym)) return "cannot press " + key;
    // Gives the dialog time to react, since the next key may depend on what this one changed.
    std::this_thread::sleep_for(300ms);
  }
  return "";
}

// The text of the PRIMARY selection (which a GTK entry takes for its selected text); none when
// nobody answers within a second (scaled).
std::optional<std::string> primary_selection(Display* d) {
  // The owner of the selection delivers its text into a property of a window of ours, so a
  // throwaway one is made for it.
  const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const Atom property = XInternAtom(d, "TREVANE_SELECTION", False);
  XConvertSelection(d, XA_PRIMARY, XInternAtom(d, "UTF8_STRING", False), property, window,
                    CurrentTime);
  XFlush(d);
  std::optional<std::string> text;
  XEvent event;
  for (const auto deadline = Clock::now() + wait_scaled(std::chrono::seconds(1));
       Clock::now() < deadline;) {
    // This check does not block, which lets the loop keep to its deadline even if the owner never
    // answers.
    if (!XCheckTypedWindowEvent(d, window, SelectionNotify, &event)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // No property means there is no owner, or the owner cannot supply UTF-8 text.
    if (event.xselection.property == None) break;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    // Reads up to 4 MiB, and deletes the property once it has been read to its end.
    if (XGetWindowProperty(d, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                           &count, &after, &data) == Success &&
        data) {
      text = std::string(reinterpret_cast<char*>(data), count);
      XFree(data);
    }
    break;
  }
  XDestroyWindow(d, window);
  return text;
}

std::string type_into_dialog(const std::string& display, const std::string& path) {
  using namespace std::chrono_literals;
  auto owned = open(display);
  if (!owned) return "cannot open the display";
  Display* d = owned.get();
  if (auto error = focus_dialog(d); !error.empty()) return error;

  auto press = [d](KeySym sym) { return press_key(d, sym); };
  // Control has to be down before the key and released after it; left down, it would turn the
  // path's characters into shortcuts.
  auto with_control = [d, &press](KeySym sym) {
    KeyCode control = XKeysymToKeycode(d, XK_Control_L);
    XTestFakeKeyEvent(d, control, True, CurrentTime);
    press(sym);
    XTestFakeKeyEvent(d, control, False, CurrentTime);
    XSync(d, False);
  };
  // Ctrl+L opens the location entry, and keys typed while it opens are lost: the path is typed
  // until the entry, all selected, reads it back.
  for (int attempt = 0; attempt < 5; ++attempt) {
    with_control(XK_l);
    std::this_thread::sleep_for(500ms);
    with_control(XK_a);  // what an earlier attempt typed is replaced
    // For printable ASCII the key symbol has the same number as the character, so a byte can be
    // used directly.
    for (unsigned char c : path)
      if (!press(static_cast<KeySym>(c))) return std::string("cannot type ") + static_cast<char>(c);
    std::this_thread::sleep_for(300ms);
    with_control(XK_a);
    std::this_thread::sleep_for(100ms);
    // An unanswered selection compares unequal to the path too, so it also leads to another
    // attempt.
    if (primary_selection(d) != path) continue;
    // A Return may go to the entry's completion list first: pressed until the dialog is gone.
    for (int tries = 0; tries < 10; ++tries) {
      press(XK_Return);
      // Watches for up to 2 scaled seconds before pressing Return again, so a dialog that is slow
      // to close does not get needless extra keys. Any viewable transient window counts as the
      // dialog still being open.
      for (const auto deadline = Clock::now() + wait_scaled(2s); Clock::now() < deadline;
           std::this_thread::sleep_for(100ms))
        if (find_transient(d) == None) return "";
    }
    return "the dialog stayed open after Return";
  }
  return "the path did not reach the dialog's location entry";
}

// True means that the events were sent; what the click did is for the caller to check.
bool click_at(const std::string& display, int x, int y) {
  auto owned = open(display);
  if (!owned) return false;
  Display* d = owned.get();
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XSync(d, False);
  // Lets the window under the pointer notice the motion before the button goes down.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XSync(d, False);
  return true;
}

namespace {

// A notch is one press and release: -3 gives three of button 4, and 0 sends nothing.
void turn_wheel(Display* d, int clicks) {
  const unsigned button = clicks > 0 ? 5 : 4;  // the wheel's notches are buttons 4 (up), 5 (down)
  for (int i = 0; i < std::abs(clicks); ++i) {
    XTestFakeButtonEvent(d, button, True, CurrentTime);
    XTestFakeButtonEvent(d, button, False, CurrentTime);
  }
  XSync(d, False);
}

}  // namespace

bool scroll_at(const std::string& display, int x, int y, int clicks) {
  auto owned = open(display);
  if (!owned) return false;
  XTestFakeMotionEvent(owned.get(), -1, x, y, CurrentTime);
  // The sync inside also sends the pointer motion above, which the server handles before the wheel
  // events.
  turn_wheel(owned.get(), clicks);
  return true;
}

std::optional<std::chrono::milliseconds> scroll_steadily(const std::string& display, int x, int y,
                                                         int clicks, int turns,
                                                         std::chrono::milliseconds every) {
  auto owned = open(display);
  if (!owned) return std::nullopt;
  XTestFakeMotionEvent(owned.get(), -1, x, y, CurrentTime);
  using clock = std::chrono::steady_clock;
  // Each turn has its own time from the start, so that one late turn does not push back the rest.
  const auto start = clock::now();
  auto last = start;
  clock::duration longest{};
  for (int turn = 0; turn < turns; ++turn) {
    // With `every` at 100 ms the turns are due at 0, 100 and 200 ms; if the second is sent only at
    // 130, the third is still due at 200.
    std::this_thread::sleep_until(start + turn * every);
    turn_wheel(owned.get(), clicks);
    // Taken after the sync in turn_wheel, so the server's round trip is part of the measured gap.
    const auto now = clock::now();
    // The first turn has no predecessor, so fewer than two turns give a longest gap of zero.
    if (turn > 0) longest = std::max(longest, now - last);
    last = now;
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(longest);
}

// Line feed, backspace and tab are mapped to their named keys; other bytes serve as key symbols
// themselves. Typing stops at the first character without a key, leaving the earlier ones typed.
std::string type_text(const std::string& display, const std::string& text) {
  auto owned = open(display);
  if (!owned) return "cannot open the display";
  for (unsigned char c : text)
    if (!press_key(owned.get(), c == '\n'   ? XK_Return
                                : c == '\b' ? XK_BackSpace
                                : c == '\t' ? XK_Tab
                                            : static_cast<KeySym>(c)))
      return std::string("cannot type ") + static_cast<char>(c);
  return "";
}

}  // namespace trevane::testing
