// The clipboard's lists of files, read on the main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vtl::native {

// The two lists the clipboard may carry: file addresses, and the older list of file
// names ("text/uri-list" and "x-special/gnome-copied-files" here).
enum class ClipboardFileList { FileUrls, FileNames };

// One entry per object of the list, in the clipboard's order: the local file path the
// object names, or none when it names none (another scheme, another host, an address
// that does not decode). No list at all: none.
using ClipboardPaths = std::vector<std::optional<std::string>>;
using ClipboardPathsCallback = std::function<void(std::optional<ClipboardPaths>)>;

// Which of the two lists the clipboard's owner offers.
struct ClipboardOffers {
  bool file_urls = false;
  bool file_names = false;
};
using ClipboardOffersCallback = std::function<void(ClipboardOffers)>;

// Asks the clipboard's owner once what it offers (no owner: nothing). Main thread only;
// `done` runs once on the main thread, possibly before this returns. A request the
// platform gives up on drops `done` without running it.
void read_clipboard_offers(ClipboardOffersCallback done);

// Asks the clipboard's owner for one list. Main thread only; `done` runs once on the
// main thread, possibly before this returns. A request the platform gives up on drops
// `done` without running it.
void read_clipboard_file_list(ClipboardFileList list, ClipboardPathsCallback done);

}  // namespace vtl::native
