// Control of the clipboard in the native layer's test double.
#pragma once

#include <optional>

#include "vtl/native/clipboard.h"

namespace vtl::native::testing {

struct FakeClipboard {
  std::optional<ClipboardPaths> file_urls =
      std::nullopt;  // none: the clipboard offers no such list
  std::optional<ClipboardPaths> file_names = std::nullopt;
  bool drop_requests = false;  // every request is dropped without an answer
};

// Replaces the clipboard's contents and clears the read count.
void set_fake_clipboard(FakeClipboard clipboard);
// How many lists were asked for since the last set_fake_clipboard.
int fake_clipboard_reads();

}  // namespace vtl::native::testing
