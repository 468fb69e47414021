// Control of the clipboard in the native layer's test double.
#pragma once

#include <optional>

#include "vtl/native/clipboard.h"

namespace vtl::native::testing {

struct FakeClipboard {
  // None: the clipboard offers no such list.
  std::optional<ClipboardPaths> file_urls = std::nullopt;
  std::optional<ClipboardPaths> file_names = std::nullopt;
  // The file addresses are offered but reading them fails (their owner changed between the
  // questions, or it lists what it cannot convert).
  bool file_urls_unreadable = false;
  bool drop_requests = false;  // every request is dropped without an answer
};

// Replaces the clipboard's contents and clears the counts.
void set_fake_clipboard(FakeClipboard clipboard);
// How many lists were asked for since the last set_fake_clipboard.
int fake_clipboard_reads();
// How many times the offers were asked for since the last set_fake_clipboard.
int fake_clipboard_offer_queries();

}  // namespace vtl::native::testing
