// The clipboard of the native layer's test double: answers at once from what the test
// put there.
#include <mutex>
#include <utility>

#include "vtl/native/clipboard.h"
#include "vtl/native/testing/clipboard_fake.h"

namespace vtl::native {

namespace {

struct State {
  std::mutex mutex;
  testing::FakeClipboard clipboard;
  int reads = 0;
};

State& state() {
  static State s;
  return s;
}

}  // namespace

void read_clipboard_file_list(ClipboardFileList list, ClipboardPathsCallback done) {
  std::optional<ClipboardPaths> answer;
  {
    std::lock_guard lock(state().mutex);
    ++state().reads;
    if (state().clipboard.drop_requests) return;
    const testing::FakeClipboard& clipboard = state().clipboard;
    answer = list == ClipboardFileList::FileUrls ? clipboard.file_urls : clipboard.file_names;
  }
  done(std::move(answer));
}

namespace testing {

void set_fake_clipboard(FakeClipboard clipboard) {
  std::lock_guard lock(state().mutex);
  state().clipboard = std::move(clipboard);
  state().reads = 0;
}

int fake_clipboard_reads() {
  std::lock_guard lock(state().mutex);
  return state().reads;
}

}  // namespace testing

}  // namespace vtl::native
