// The clipboard of the native layer's test double: answers at once from what the test
// put there.
#include <mutex>
#include <utility>

#include "vtl/native/clipboard.h"
#include "vtl/native/testing/clipboard_fake.h"

namespace vtl::native {

namespace {

// Answers clipboard requests from one process-wide record that a test fills through
// set_fake_clipboard. Both read functions count the request under the mutex, copy the answer out
// and run `done` on the calling thread before they return. The count goes up before the drop
// check, so a dropped request is still counted although its callback never runs.
struct State {
  std::mutex mutex;
  testing::FakeClipboard clipboard;
  int reads = 0;
  int offer_queries = 0;
};

State& state() {
  static State s;
  return s;
}

}  // namespace

void read_clipboard_offers(ClipboardOffersCallback done) {
  ClipboardOffers offers;
  {
    std::lock_guard lock(state().mutex);
    ++state().offer_queries;
    if (state().clipboard.drop_requests) return;
    offers.file_urls = state().clipboard.file_urls.has_value();
    offers.file_names = state().clipboard.file_names.has_value();
  }
  // The lock is released by now, so the callback may itself ask for a list or read the counts; the
  // mutex is not recursive.
  done(offers);
}

void read_clipboard_file_list(ClipboardFileList list, ClipboardPathsCallback done) {
  std::optional<ClipboardPaths> answer;
  {
    std::lock_guard lock(state().mutex);
    ++state().reads;
    if (state().clipboard.drop_requests) return;
    const testing::FakeClipboard& clipboard = state().clipboard;
    if (list == ClipboardFileList::FileUrls) {
      // An unreadable list leaves `answer` empty, while read_clipboard_offers still reports
      // file_urls as offered whenever the list is set.
      if (!clipboard.file_urls_unreadable) answer = clipboard.file_urls;
    } else {
      answer = clipboard.file_names;
    }
  }
  done(std::move(answer));
}

namespace testing {

void set_fake_clipboard(FakeClipboard clipboard) {
  std::lock_guard lock(state().mutex);
  state().clipboard = std::move(clipboard);
  state().reads = 0;
  state().offer_queries = 0;
}

int fake_clipboard_reads() {
  std::lock_guard lock(state().mutex);
  return state().reads;
}

int fake_clipboard_offer_queries() {
  std::lock_guard lock(state().mutex);
  return state().offer_queries;
}

}  // namespace testing

}  // namespace vtl::native
