/*
 * Listens and talks to the X server over a private connection that the GLib main loop polls.
 * open() builds the object, the constructor subscribes to property changes on the root window, and
 * each wake-up runs drain(), which turns queued events into calls on the key, pointer and stacking
 * handlers. Requests that can fail, such as one naming a window that has just closed, go through
 * with_errors_trapped(). That helper keeps its result in one global, so trapped blocks must not be
 * nested: the inner one would reset what the outer one recorded.
 */
#include "shell/gtk/x11_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <glib-unix.h>

#include <bit>
#include <cstring>
#include <vector>

namespace quillora::shell::gtk {
namespace {

int trapped_error = 0;
// Xlib ignores the return value. When several requests fail, the last code wins.
int record_error(Display*, XErrorEvent* event) {
  trapped_error = event->error_code;
  return 0;
}

// Runs the requests with X errors recorded instead of ending the process (the
// handler is process-wide; everything here runs on the main thread).
template <class F>
int with_errors_trapped(Display* display, F requests) {
  trapped_error = 0;
  auto previous = XSetErrorHandler(record_error);
  requests();
  // Requests are buffered and errors arrive later, so this waits for the server to answer all of
  // them while record_error is still installed. Without it an error would reach the previous
  // handler. False keeps events that arrive meanwhile in the queue.
  XSync(display, False);
  XSetErrorHandler(previous);
  return trapped_error;
}

std::string error_text(Display* display, int code) {
  char text[128] = {};
  XGetErrorText(display, code, text, sizeof text);
  return text;
}

// One 8-bit channel out of a pixel, by the visual's mask.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  // A zero mask would give a shift as wide as the type, which is undefined.
  if (mask == 0) return 0;
  int shift = std::countr_zero(mask);
  int bits = std::popcount(mask);
  // With mask 0xF800 the shift is 11 and bits is 5, so a full channel is 31 and scales to 31 * 255
  // / 31 = 255. A 10-bit channel drops its low two bits instead: 1023 >> 2 = 255.
  unsigned long value = (pixel & mask) >> shift;
  return bits >= 8 ? static_cast<std::uint8_t>(value >> (bits - 8))
                   : static_cast<std::uint8_t>(value * 255 / ((1ul << bits) - 1));
}

}  // namespace

std::unique_ptr<X11Desktop> X11Desktop::open() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  // XIQueryVersion reads major and minor as the version this client wants, then overwrites them
  // with the server's answer.
  int opcode = 0, event = 0, error = 0, major = 2, minor = 2;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
      XIQueryVersion(display, &major, &minor) != Success) {
    // No object owns the connection yet, so it has to be closed here.
    XCloseDisplay(display);
    return nullptr;
  }
  return std::unique_ptr<X11Desktop>(new X11Desktop(display, opcode));
}

X11Desktop::X11Desktop(Display* display, int xi_opcode) : display_(display), xi_opcode_(xi_opcode) {
  stacking_atom_ = XInternAtom(display_, "_NET_CLIENT_LIST_STACKING", False);
  active_atom_ = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
  XSelectInput(display_, DefaultRootWindow(display_), PropertyChangeMask);
  // The main loop only waits for the socket to become readable and does not send buffered
  // requests, so they are pushed out now.
  XFlush(display_);
  // The source holds a raw pointer to this object, which is why the destructor must remove it.
  source_ = g_unix_fd_add(ConnectionNumber(display_), G_IO_IN, reinterpret_cast<GUnixFDSourceFunc>(on_readable), this);
}

X11Desktop::~X11Desktop() {
  // Both sources go before the display closes, because their callbacks read from it.
  if (source_) g_source_remove(source_);
  if (idle_) g_source_remove(idle_);
  XCloseDisplay(display_);
}

int X11Desktop::on_readable(int, unsigned, void* self) {
  static_cast<X11Desktop*>(self)->drain();
  return G_SOURCE_CONTINUE;
}

// Turning watching off sends an empty mask for the same devices, which cancels the earlier
// selection.
void X11Desktop::watch_pointer(bool on) {
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  if (on) {
    XISetMask(bits, XI_RawMotion);
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
  }
  // Slave devices: the server sends raw events of synthetic (XTEST) motion only for them.
  XIEventMask mask{XIAllDevices, sizeof bits, bits};
  XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
  if (on) {
    // The button may already be down: a drag starts from a press the page saw first.
    Window root, child;
    int root_x, root_y, x, y;
    unsigned int buttons = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &root_x, &root_y, &x, &y, &buttons);
    // Replaces whatever was left from the last watch, since presses and releases go unseen while
    // watching is off.
    left_down_ = (buttons & Button1Mask) != 0;
  }
  XFlush(display_);
}

void X11Desktop::drain() {
  // Pointer and stacking events are merged per batch: ten motions in the queue lead to one Moved
  // call.
  bool moved = false, dragged = false, released = false, restacked = false;
  while (XPending(display_)) {
    XEvent event;
    XNextEvent(display_, &event);
    if ((event.type == KeyPress || event.type == KeyRelease) && key_handler_) {
      // Grabs exist for each lock combination, so Control with Num Lock on arrives as ControlMask
      // | Mod2Mask and is reported as plain ControlMask.
      constexpr unsigned kLocks = LockMask | Mod2Mask;
      key_handler_(event.xkey.keycode, event.xkey.state & ~kLocks, event.type == KeyPress);
      continue;
    }
    if (event.type == PropertyNotify) {
      restacked |= event.xproperty.atom == stacking_atom_ || event.xproperty.atom == active_atom_;
      continue;
    }
    if (event.type != GenericEvent || event.xcookie.extension != xi_opcode_) continue;
    if (!XGetEventData(display_, &event.xcookie)) continue;
    auto* raw = static_cast<XIRawEvent*>(event.xcookie.data);
    int button = raw->detail;
    // Each event also arrives through the master device; count it once, from its source.
    int evtype = raw->deviceid == raw->sourceid ? event.xcookie.evtype : 0;
    // A skipped duplicate has evtype 0 and matches no case, yet still reaches XFreeEventData,
    // which must follow each successful XGetEventData.
    switch (evtype) {
      case XI_RawMotion:
        moved = true;
        // Judged in queue order, so a press followed by motion in the same batch already counts as
        // a drag.
        dragged |= left_down_;
        break;
      case XI_RawButtonPress:
        if (button == Button1) left_down_ = true;
        break;
      case XI_RawButtonRelease:
        if (button == Button1) {
          left_down_ = false;
          released = true;
        }
        break;
    }
    XFreeEventData(display_, &event.xcookie);
  }
  // Handlers run once the queue is empty, with the release last, so a drag's final movement is
  // reported before its end.
  if (pointer_handler_) {
    if (moved) pointer_handler_(PointerEvent::Moved);
    if (dragged) pointer_handler_(PointerEvent::LeftDragged);
    if (released) pointer_handler_(PointerEvent::LeftUp);
  }
  if (restacked && stacking_handler_) stacking_handler_();
  // Round trips made by the handlers may have queued events the socket will not announce again.
  if (!idle_ && XEventsQueued(display_, QueuedAlready) > 0) {
    idle_ = g_idle_add(
        [](gpointer self) -> gboolean {
          auto* desktop = static_cast<X11Desktop*>(self);
          // Cleared before draining so that drain() can schedule another pass, and so the
          // destructor does not remove a source that has finished.
          desktop->idle_ = 0;
          desktop->drain();
          return G_SOURCE_REMOVE;
        },
        this);
  }
}

// An unknown name also gives 0. Check for it before grabbing, because X takes keycode 0 to mean
// any key.
unsigned X11Desktop::keycode_for(const std::string& keysym_name) {
  KeySym keysym = XStringToKeysym(keysym_name.c_str());
  return keysym == NoSymbol ? 0 : XKeysymToKeycode(display_, keysym);
}

namespace {
// Caps Lock and Num Lock must not stop a hotkey: grab every combination of them.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
}  // namespace

Result<void> X11Desktop::grab_key(unsigned keycode, unsigned modifiers) {
  Window root = DefaultRootWindow(display_);
  int error = with_errors_trapped(display_, [&] {
    for (unsigned locks : kLockVariants) {
      XGrabKey(display_, static_cast<int>(keycode), modifiers | locks, root, False, GrabModeAsync, GrabModeAsync);
    }
  });
  if (error == BadAccess) {
    // Runs after the trapped block has ended, and releases only this client's own grabs.
    ungrab_key(keycode, modifiers);  // the variants that did succeed
    return fail("already registered");
  }
  if (error) return fail(error_text(display_, error));
  return {};
}

void X11Desktop::ungrab_key(unsigned keycode, unsigned modifiers) {
  Window root = DefaultRootWindow(display_);
  with_errors_trapped(display_, [&] {
    for (unsigned locks : kLockVariants) XUngrabKey(display_, static_cast<int>(keycode), modifiers | locks, root);
  });
}

namespace {

// One property of a window as a list of 32-bit values (XIDs, atoms, cardinals).
std::vector<unsigned long> long_property(Display* display, Window window, const char* name, Atom type) {
  std::vector<unsigned long> values;
  Atom actual;
  int format;
  unsigned long count, remaining;
  unsigned char* data = nullptr;
  // Reads at most 4096 items. A missing property or a failed read gives an empty list.
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 4096, False, type, &actual, &format,
                         &count, &remaining, &data) == Success &&
      data) {
    auto* items = reinterpret_cast<unsigned long*>(data);
    // Xlib hands out 32-bit items as an array of long, 8 bytes each on 64-bit Linux, so the
    // element type must be unsigned long.
    values.assign(items, items + count);
    XFree(data);
  }
  return values;
}

}  // namespace

// Empty when no window is active, when the window carries no process id, or when it closes between
// the two reads.
std::optional<int> X11Desktop::active_process() {
  std::optional<int> pid;
  with_errors_trapped(display_, [&] {
    auto active = long_property(display_, DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (active.empty() || active[0] == None) return;
    auto owner = long_property(display_, active[0], "_NET_WM_PID", XA_CARDINAL);
    if (!owner.empty()) pid = static_cast<int>(owner[0]);
  });
  return pid;
}

void X11Desktop::activate_process(int pid) {
  Window root = DefaultRootWindow(display_);
  with_errors_trapped(display_, [&] {
    for (auto window : long_property(display_, root, "_NET_CLIENT_LIST", XA_WINDOW)) {
      auto owner = long_property(display_, window, "_NET_WM_PID", XA_CARDINAL);
      if (owner.empty() || static_cast<int>(owner[0]) != pid) continue;
      XEvent message{};
      message.xclient.type = ClientMessage;
      // The event names the target window but is sent to the root, where the window manager
      // listens for such requests.
      message.xclient.window = window;
      message.xclient.message_type = active_atom_;
      message.xclient.format = 32;
      message.xclient.data.l[0] = 2;  // on behalf of the user (a pager), so focus stealing prevention lets it through
      message.xclient.data.l[1] = CurrentTime;
      XSendEvent(display_, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
      // Only the first matching window is activated; the trap's XSync then sends the message.
      // Without a match nothing happens.
      return;
    }
  });
}

bool X11Desktop::active_window_is_fullscreen() {
  Window root = DefaultRootWindow(display_);
  Atom state_atom = XInternAtom(display_, "_NET_WM_STATE", False);
  Atom fullscreen_atom = XInternAtom(display_, "_NET_WM_STATE_FULLSCREEN", False);
  bool fullscreen = false;
  with_errors_trapped(display_, [&] {
    Atom type;
    int format;
    unsigned long count, remaining;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, root, active_atom_, 0, 1, False, XA_WINDOW, &type, &format, &count, &remaining,
                           &data) != Success ||
        !data) {
      return;
    }
    Window active = count ? *reinterpret_cast<Window*>(data) : None;
    XFree(data);
    // Reset so that a failed second read is not mistaken for the buffer just freed.
    data = nullptr;
    if (active == None ||
        XGetWindowProperty(display_, active, state_atom, 0, 64, False, XA_ATOM, &type, &format, &count, &remaining,
                           &data) != Success ||
        !data) {
      return;
    }
    auto* states = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) fullscreen |= states[i] == fullscreen_atom;
    XFree(data);
  });
  return fullscreen;
}

Result<void> X11Desktop::focus(unsigned long window) {
  // The server refuses focus for a window that is not viewable, so it must be mapped first; the
  // refusal comes back as an error.
  int error = with_errors_trapped(display_, [&] { XSetInputFocus(display_, window, RevertToParent, CurrentTime); });
  if (error) return fail("cannot focus the window: " + error_text(display_, error));
  return {};
}

Result<base::RgbaImage> X11Desktop::capture(PhysicalPosition origin, PhysicalSize size) {
  // Also keeps negative sizes from turning into huge unsigned values below.
  if (size.width <= 0 || size.height <= 0) return fail("empty region");
  XImage* image = nullptr;
  int error = with_errors_trapped(display_, [&] {
    // The region must lie wholly on the screen, otherwise the server answers with an error and no
    // image.
    image = XGetImage(display_, DefaultRootWindow(display_), origin.x, origin.y, static_cast<unsigned>(size.width),
                      static_cast<unsigned>(size.height), AllPlanes, ZPixmap);
  });
  if (!image) return fail(error ? error_text(display_, error) : "the X server returned no image");
  // The cast comes first so the product is not computed in int: 30000 x 20000 x 4 is 2.4 billion,
  // beyond a 32-bit int.
  base::RgbaImage rgba{size.width, size.height,
                       std::vector<std::uint8_t>(static_cast<std::size_t>(size.width) * size.height * 4)};
  auto* out = rgba.pixels.data();
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      // XGetPixel hides the image's byte order and depth, and the masks then pick out the
      // channels. Alpha is written as opaque.
      unsigned long pixel = XGetPixel(image, x, y);
      *out++ = channel(pixel, image->red_mask);
      *out++ = channel(pixel, image->green_mask);
      *out++ = channel(pixel, image->blue_mask);
      *out++ = 255;
    }
  }
  XDestroyImage(image);
  return rgba;
}

}  // namespace quillora::shell::gtk
