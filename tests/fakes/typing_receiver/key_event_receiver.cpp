// A bare X client that takes the keyboard focus and only decodes its KeyPress events: no text
// field, no layout, no toolkit, so that it keeps up with any sender and what is measured is the
// sender. Writes to standard output, as UTF-8, first the line "ready <window id>", then the
// character of each key press (Return as "\n"; keys without a character, such as Shift, give
// none), a batch at a time. Follows keymap changes as they arrive, in order with the key events.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <string>

namespace {

void appendUtf8(std::string& out, unsigned int cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

}  // namespace

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "key_event_receiver: no display\n");
        return 1;
    }
    const int screen = DefaultScreen(display);
    const Window window =
        XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 400, 200, 0,
                            BlackPixel(display, screen), WhitePixel(display, screen));
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = True;
    XSetWMHints(display, window, &hints);
    XStoreName(display, window, "key events");
    XSelectInput(display, window, KeyPressMask | FocusChangeMask | StructureNotifyMask);
    XMapWindow(display, window);

    bool ready = false;
    std::string out;
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        switch (event.type) {
            case MapNotify:
                XSetInputFocus(display, window, RevertToParent, CurrentTime);
                break;
            case FocusIn:
                if (!ready && event.xfocus.window == window) {
                    ready = true;
                    std::printf("ready %lu\n", static_cast<unsigned long>(window));
                    std::fflush(stdout);
                }
                break;
            case MappingNotify:
                XRefreshKeyboardMapping(&event.xmapping);
                break;
            case KeyPress: {
                char bytes[32];
                KeySym sym = NoSymbol;
                XLookupString(&event.xkey, bytes, sizeof bytes, &sym, nullptr);
                if (sym == XK_Return || sym == XK_KP_Enter) {
                    out += '\n';
                } else if (const unsigned int cp = xkb_keysym_to_utf32(xkb_keysym_t(sym))) {
                    appendUtf8(out, cp);
                }
                break;
            }
            default:
                break;
        }
        if (!out.empty() && XPending(display) == 0) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            std::fflush(stdout);
            out.clear();
        }
    }
}
