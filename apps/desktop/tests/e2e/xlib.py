"""What xdotool cannot do here, through libX11: ask the window manager to maximise,
unmaximise or close a window (EWMH client messages), read a pixel of the screen and a
window's properties.

    with Display(session.base_env()["DISPLAY"]) as x:
        x.set_maximized(window_id, True)
        x.close(window_id)
        r, g, b = x.pixel(100, 200)
        x.cardinals(window_id, "WM_TRANSIENT_FOR")   # [parent id]
        x.text(window_id, "_GTK_APPLICATION_ID")     # "test.vortle.desktop"
"""

import ctypes
import ctypes.util

_x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XDefaultRootWindow.restype = ctypes.c_ulong
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XInternAtom.restype = ctypes.c_ulong
_x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                            ctypes.c_void_p]
_x11.XFlush.argtypes = [ctypes.c_void_p]
_x11.XGetImage.restype = ctypes.c_void_p
_x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                           ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
_x11.XGetPixel.restype = ctypes.c_ulong
_x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
_x11.XDestroyImage.argtypes = [ctypes.c_void_p]  # a macro in C; libX11 exports it too
_x11.XGetWindowProperty.argtypes = [
    ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int,
    ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
    ctypes.POINTER(ctypes.c_void_p)]
_x11.XFree.argtypes = [ctypes.c_void_p]

_CLIENT_MESSAGE = 33
_SUBSTRUCTURE_MASKS = (1 << 19) | (1 << 20)  # SubstructureNotify | SubstructureRedirect
_Z_PIXMAP = 2


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("message", _ClientMessage), ("pad", ctypes.c_long * 24)]


class Display:
    def __init__(self, name):
        self._display = _x11.XOpenDisplay(name.encode())
        if not self._display:
            raise RuntimeError(f"cannot open display {name}")
        self._root = _x11.XDefaultRootWindow(self._display)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        _x11.XCloseDisplay(self._display)

    def _atom(self, name):
        return _x11.XInternAtom(self._display, name.encode(), 0)

    def _ask(self, window, message, *values):
        event = _Event()
        event.message.type = _CLIENT_MESSAGE
        event.message.send_event = 1
        event.message.window = int(window)
        event.message.message_type = self._atom(message)
        event.message.format = 32
        for i, value in enumerate(values):
            event.message.data[i] = value
        _x11.XSendEvent(self._display, self._root, 0, _SUBSTRUCTURE_MASKS, ctypes.byref(event))
        _x11.XFlush(self._display)

    def set_maximized(self, window, on):
        # _NET_WM_STATE: 1 adds, 0 removes; the last value says a user's tool asks.
        self._ask(window, "_NET_WM_STATE", 1 if on else 0,
                  self._atom("_NET_WM_STATE_MAXIMIZED_VERT"),
                  self._atom("_NET_WM_STATE_MAXIMIZED_HORZ"), 2)

    def close(self, window):
        """As the title bar's close button: the window manager asks the window to close."""
        self._ask(window, "_NET_CLOSE_WINDOW", 0, 2)

    def _property(self, window, name):
        """(format, item count, data pointer) of a property; the caller frees the data."""
        kind, form = ctypes.c_ulong(), ctypes.c_int()
        count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        _x11.XGetWindowProperty(self._display, int(window), self._atom(name), 0, 4096, 0, 0,
                                ctypes.byref(kind), ctypes.byref(form), ctypes.byref(count),
                                ctypes.byref(after), ctypes.byref(data))
        return form.value, count.value, data

    def cardinals(self, window, name):
        """A property of 32-bit items (windows, numbers) as a list; [] when missing."""
        form, count, data = self._property(window, name)
        items = list(ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[:count]) if (
            data and form == 32) else []
        if data:
            _x11.XFree(data)
        return items

    def text(self, window, name):
        """A text property (UTF-8 or Latin-1 bytes, NULs between parts as X writes them
        for WM_CLASS) as a str; None when missing."""
        form, count, data = self._property(window, name)
        value = ctypes.string_at(data, count).decode("utf-8", "replace") if (
            data and form == 8) else None
        if data:
            _x11.XFree(data)
        return value

    def pixel(self, x, y):
        """The (r, g, b) shown at x, y of the screen (a 24-bit TrueColor visual)."""
        image = _x11.XGetImage(self._display, self._root, x, y, 1, 1, 0xFFFFFFFF, _Z_PIXMAP)
        if not image:
            raise RuntimeError("XGetImage failed")
        value = _x11.XGetPixel(image, 0, 0)
        _x11.XDestroyImage(image)
        return ((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF)
