/*
 * Exercises the paste command from a page's request to its JSON reply, and below it the reading of
 * single files and the description of dropped ones. The fixture records an engine address, opens a
 * view on that origin and serves the main thread while a command runs. The clipboard is a fake
 * shared by the whole process; it is filled before a paste, counts what was asked of it, and is
 * emptied after each fixture test. Files are real ones in temporary folders, and a hook swaps them
 * at the moment between status query and open. Tests that could block on a pipe read in another
 * thread, so that they can time out.
 */
#include "src/clipboard/clipboard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "own_process.h"
#include "src/main/main_window.h"
#include "tests/shell_test_support.h"
#include "vtl/encoding.h"
#include "vtl/fw/testing/fake.h"
#include "vtl/native/testing/clipboard_fake.h"

namespace vtl::desktop {
namespace {

using namespace std::chrono_literals;
using fw::testing::FakeApp;
using fw::testing::FakeWebView;
using fw::testing::Reply;
using native::ClipboardPaths;
using native::testing::fake_clipboard_offer_queries;
using native::testing::fake_clipboard_reads;
using native::testing::FakeClipboard;
using native::testing::set_fake_clipboard;
using testing::TempDir;
using testing::write_file;

// The limits are binary although the messages say MB: 20 MB is 20 * 1024 * 1024 bytes.
constexpr uint64_t kMiB = 1024 * 1024;

// A file of `size` bytes (sparse, so large ones cost nothing to make).
std::string sized_file(const std::filesystem::path& path, uint64_t size) {
  // resize_file needs an existing file, and writing the empty text first also cuts an older file
  // of that name to nothing.
  write_file(path, "");
  std::filesystem::resize_file(path, size);
  return path.string();
}

void set_mtime(const std::string& path, time_t seconds, long nanoseconds) {
  // Sets access and modification time alike. The assertion leaves only this helper, so a failure
  // is reported while the calling test goes on.
  struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Wraps plain paths as clipboard entries that are all present; a test that needs an unreadable
// entry builds the list itself with nullopt.
ClipboardPaths listed(const std::vector<std::string>& paths) {
  return ClipboardPaths(paths.begin(), paths.end());
}

class ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine address and the main view share an origin, which is what allows this view to
    // paste. A view on another port is refused.
    set_engine_url(Url::parse("http://127.0.0.1:4312/").value());
    app_ = testing::commanded_app();
    main_ = view("main", "http://127.0.0.1:4312/home");
  }
  // The fake clipboard outlives the fixture, so it is emptied here to keep one test's files out of
  // the next.
  void TearDown() override { set_fake_clipboard({}); }

  std::shared_ptr<FakeWebView> view(const std::string& label, const std::string& address) {
    return testing::open_view(*app_, label, address);
  }

  // The command from `from`, with the main thread served until it answers.
  Reply paste(const std::shared_ptr<FakeWebView>& from) {
    // Replies pile up in the view, so the count from before the call tells the new answer from
    // older ones.
    size_t before = from->replies().size();
    from->invoke("read_clipboard_files");
    auto end = std::chrono::steady_clock::now() + 20s;
    // The command needs the main thread while it works, so waiting here without running its queue
    // would hold up the very answer awaited. Slices of 10 ms keep the loop checking; after 20 s it
    // gives up and the expectation below fails.
    while (from->replies().size() == before && std::chrono::steady_clock::now() < end) {
      app_->run_pending_for(10ms);
    }
    EXPECT_GT(from->replies().size(), before);
    return from->replies().empty() ? Reply{} : from->replies().back();
  }
  Reply paste() { return paste(main_); }

  static std::vector<std::string> names(const Reply& reply) {
    std::vector<std::string> out;
    // Throws when an entry has no "name", so a malformed reply cannot pass as a shorter list.
    for (const Json& file : reply.json) out.push_back(file.at("name").get<std::string>());
    return out;
  }

  std::shared_ptr<FakeApp> app_;
  std::shared_ptr<FakeWebView> main_;
  TempDir dir_;
};

TEST_F(ClipboardTest, AnswersTheRegularFilesOnceInClipboardOrder) {
  // The length is given because the first byte is a NUL, which would otherwise end the literal at
  // once.
  write_file(dir_ / "b.bin", std::string("\x00\x01\xff", 3));
  write_file(dir_ / "a.txt", "hello");
  std::filesystem::create_directory(dir_ / "folder");
  std::filesystem::create_symlink(dir_ / "a.txt", dir_ / "link.txt");
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  const std::string a = (dir_ / "a.txt").string();
  const std::string b = (dir_ / "b.bin").string();
  // Times are answered in whole milliseconds: 1700000000 s and 123456789 ns become 1700000000123.
  // The time before 1970 set on the next line is answered as 0.
  set_mtime(b, 1700000000, 123456789);
  set_mtime(a, -1000, 0);
  const std::string root = dir_.path().string();
  // Of these thirteen entries two files come back. Other spellings of b.bin add no second copy,
  // and the missing, relative and empty entries, folders, link and pipe are passed over without an
  // error.
  set_fake_clipboard(
      {.file_urls = ClipboardPaths{b, std::nullopt, "relative/a.txt", root + "//b.bin", b + "/",
                                   root + "/./b.bin", (dir_ / "folder").string(),
                                   (dir_ / "link.txt").string(), (dir_ / "pipe").string(), "/", a,
                                   root + "/x/..", ""}});
  Reply reply = paste();
  ASSERT_EQ(reply.kind, Reply::Kind::Json) << reply.error;
  // The bytes 00 01 ff encode to "AAH/". The order is that of the clipboard, b.bin before a.txt,
  // not that of the names.
  Json expected =
      Json::array({{{"base64", "AAH/"}, {"lastModified", 1700000000123ull}, {"name", "b.bin"}},
                   {{"base64", encode_base64(std::string_view("hello"))},
                    {"lastModified", 0},
                    {"name", "a.txt"}}});
  EXPECT_EQ(reply.json, expected);
}

TEST_F(ClipboardTest, LimitsOfAPaste) {
  struct Case {
    const char* name;
    std::vector<uint64_t> sizes;  // regular files, in order
    bool folder_after = false;    // a folder listed after them
    size_t files = 0;             // answered when no error
    std::string error;
  };
  const std::vector<uint64_t> fifty(50, 1);
  // Each limit is tried at its edge. The count looks at paths before their kind, so a folder as
  // number 51 is refused although it would not be answered. In the last row 20 + 20 + 10 MiB fill
  // the total exactly, and one more byte exceeds it.
  const Case cases[] = {
      {"fifty files", fifty, false, 50, ""},
      {"a fifty-first path, even a folder", fifty, true, 0, "Paste at most 50 files at a time."},
      {"a file over 20 MiB", {1, 20 * kMiB + 1}, false, 0, "A pasted file cannot exceed 20 MB."},
      {"over 50 MiB in all",
       {20 * kMiB, 20 * kMiB, 10 * kMiB, 1},
       false,
       0,
       "Pasted files cannot exceed 50 MB in total."},
  };
  for (const Case& c : cases) {
    // A folder for each case keeps the names f0, f1 and so on from meeting files of the case
    // before.
    TempDir dir;
    std::vector<std::string> paths;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      paths.push_back(sized_file(dir / ("f" + std::to_string(i)), c.sizes[i]));
    }
    if (c.folder_after) {
      std::filesystem::create_directory(dir / "folder");
      paths.push_back((dir / "folder").string());
    }
    set_fake_clipboard({.file_urls = listed(paths)});
    Reply reply = paste();
    if (c.error.empty()) {
      ASSERT_EQ(reply.kind, Reply::Kind::Json) << c.name << ": " << reply.error;
      EXPECT_EQ(reply.json.size(), c.files) << c.name;
    } else {
      EXPECT_EQ(reply.kind, Reply::Kind::Error) << c.name;
      EXPECT_EQ(reply.error, c.error) << c.name;
    }
  }
}

// One file against its own limit and the budget its caller has left.
TEST(PastedFileTest, TheLimitsOfOneFile) {
  struct Case {
    uint64_t size;
    uint64_t budget;
    std::string error;  // empty: read whole
  };
  // The file's own limit is checked before the budget: 20 MiB + 1 with a budget of 0 gives the 20
  // MB text. A size equal to the budget still fits, so 5 within 5 is read, 5 within 4 is refused,
  // and an empty file passes even with nothing left.
  const Case cases[] = {
      {20 * kMiB, kPasteMaxBytes, ""},
      {20 * kMiB + 1, kPasteMaxBytes, "A pasted file cannot exceed 20 MB."},
      {20 * kMiB + 1, 0, "A pasted file cannot exceed 20 MB."},
      {5, 5, ""},
      {5, 4, "Pasted files cannot exceed 50 MB in total."},
      {1, 0, "Pasted files cannot exceed 50 MB in total."},
      {0, 0, ""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = sized_file(dir / "file", c.size);
    // There are three outcomes: an error that ends the paste, an empty optional for something that
    // is no regular file, or the bytes.
    Result<std::optional<PastedBytes>> read = read_pasted_file(path, c.budget);
    if (c.error.empty()) {
      ASSERT_TRUE(read.ok()) << c.size << ": " << read.error();
      ASSERT_TRUE(read.value().has_value());
      EXPECT_EQ((*read)->bytes.size(), c.size);
    } else {
      ASSERT_FALSE(read.ok()) << c.size << " within " << c.budget;
      EXPECT_EQ(read.error(), c.error);
    }
  }
}

// A regular file that turns into something else between read_pasted_file's status query
// and its open: the hook renames `replacement` over the path just then.
class SwapBeforeOpen {
 public:
  SwapBeforeOpen(std::string target, std::filesystem::path replacement) {
    // The hook owns copies of both paths, because it runs later and, in some tests, in another
    // thread. It acts on the target alone, so other files read in the same paste are untouched.
    // The rename throws if the replacement is gone, so each further open of the target needs a new
    // one in place.
    set_before_open_hook_for_testing(
        [target = std::move(target),
         replacement = std::move(replacement)](const std::string& path) {
          if (path == target) std::filesystem::rename(replacement, target);
        });
  }
  // There is one hook for the process and the destructor clears it; a copy that went away early
  // would switch the swap off for the other.
  SwapBeforeOpen(const SwapBeforeOpen&) = delete;
  SwapBeforeOpen& operator=(const SwapBeforeOpen&) = delete;
  ~SwapBeforeOpen() { set_before_open_hook_for_testing(nullptr); }
};

void make_fifo(const std::filesystem::path& path) {
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
}

// A bound local socket at `path`; the descriptor stays open for the test's length.
int make_socket(const std::filesystem::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // The zeroed structure together with the size less one keeps the path NUL-terminated; a longer
  // path would be cut.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
      << std::strerror(errno);
  // The caller owns the descriptor and closes it.
  return fd;
}

// Lets a read stuck opening a FIFO go (by opening the FIFO's other end), so that a
// broken build fails instead of hanging.
template <class T>
T unless_stuck(std::future<T>& read, const std::filesystem::path& fifo) {
  // Opening a FIFO for reading blocks until a writer appears, and get() would then wait without
  // end. After 60 s the failure is noted and a writer is opened and closed at once, which lets the
  // reader's open return and then see the end of the file.
  if (read.wait_for(60s) != std::future_status::ready) {
    ADD_FAILURE() << "the read blocked in the open of " << fifo;
    // With O_NONBLOCK this open fails instead of blocking when no reader is waiting.
    int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  return read.get();
}

TEST(PastedFileTest, APipeOrSocketSwappedInBeforeTheOpenIsNoRegularFile) {
  TempDir dir;
  const std::string target = (dir / "photo.png").string();
  for (const char* kind : {"fifo", "socket"}) {
    // The target must be a regular file again for each kind, so that the status query accepts it
    // and only the later open meets the pipe or socket.
    write_file(target, "png bytes");
    const std::filesystem::path replacement = dir / kind;
    int socket_fd = -1;
    if (std::string(kind) == "fifo") {
      make_fifo(replacement);
    } else {
      socket_fd = make_socket(replacement);
    }
    SwapBeforeOpen swap(target, replacement);
    // Reads in a thread of its own, so that this one stays free to time out and release it.
    auto read = std::async(std::launch::async, [&] { return read_pasted_file(target, kMiB); });
    Result<std::optional<PastedBytes>> got = unless_stuck(read, target);
    ASSERT_TRUE(got.ok()) << kind << ": " << got.error();
    // The swapped file is treated like any other that is not regular: no bytes and no error.
    EXPECT_FALSE(got.value().has_value()) << kind;
    // A drop's preview reads the same way: the entry stays, without a preview.
    write_file(dir / "other.png", "x");
    // The first read left the pipe or socket at the target's path. Moving it back and putting a
    // regular file in its place readies the hook, which is still installed, for a second swap.
    std::filesystem::rename(target, replacement);
    std::filesystem::rename(dir / "other.png", target);
    auto described =
        std::async(std::launch::async, [&] { return describe_dropped_files({target}); });
    std::vector<Json> entries = unless_stuck(described, target);
    ASSERT_EQ(entries.size(), 1u) << kind;
    EXPECT_FALSE(entries[0].contains("preview")) << kind;
    // The size is the one byte of other.png, taken by the status query before the swap, so the
    // entry keeps it although the preview could not be read.
    EXPECT_EQ(entries[0].at("size"), 1) << kind;
    // Without this the next round would write to the pipe or socket instead of making a new file.
    std::filesystem::remove(target);
    if (socket_fd >= 0) ::close(socket_fd);
  }
}

TEST_F(ClipboardTest, APasteSkipsAFileThatTurnedIntoAPipe) {
  write_file(dir_ / "a.txt", "a");
  write_file(dir_ / "b.txt", "b");
  make_fifo(dir_ / "pipe");
  const std::string b = (dir_ / "b.txt").string();
  SwapBeforeOpen swap(b, dir_ / "pipe");
  // The swapped file comes first, so the answer also shows that the paste goes on to the entries
  // after it.
  set_fake_clipboard({.file_urls = listed({b, (dir_ / "a.txt").string()})});
  Reply reply = paste();
  if (reply.kind == Reply::Kind::Json && reply.json.empty()) {
    int writer = ::open(b.c_str(), O_WRONLY | O_NONBLOCK);  // let a stuck read go
    if (writer >= 0) ::close(writer);
  }
  ASSERT_EQ(reply.kind, Reply::Kind::Json) << reply.error;
  EXPECT_EQ(names(reply), std::vector<std::string>{"a.txt"});
}

// Another regular file put in a copied file's place between its status query and its
// open: the paste ends with the text, and the file read before it is not answered.
TEST_F(ClipboardTest, AFileReplacedBetweenItsReadAndItsCheckEndsThePaste) {
  write_file(dir_ / "a.txt", "a");
  write_file(dir_ / "b.txt", "b");
  write_file(dir_ / "other.txt", "another file");
  const std::string b = (dir_ / "b.txt").string();
  // The replacement is a regular file as well, so its kind gives nothing away, unlike the pipe
  // above, which is merely skipped.
  SwapBeforeOpen swap(b, dir_ / "other.txt");
  set_fake_clipboard({.file_urls = listed({(dir_ / "a.txt").string(), b})});
  Reply reply = paste();
  EXPECT_EQ(reply.kind, Reply::Kind::Error);
  EXPECT_EQ(reply.error, "A copied file changed while reading. Copy it again.");
}

TEST_F(ClipboardTest, AMissingFileEndsThePasteWithTheSystemsText) {
  write_file(dir_ / "a.txt", "a");
  // A missing file is not passed over as a folder is: it ends the whole paste, and the readable
  // a.txt before it is not answered either.
  set_fake_clipboard(
      {.file_urls = listed({(dir_ / "a.txt").string(), (dir_ / "gone.txt").string()})});
  Reply reply = paste();
  EXPECT_EQ(reply.kind, Reply::Kind::Error);
  EXPECT_EQ(reply.error, "No such file or directory");
}

TEST_F(ClipboardTest, FileNamesAreReadOnlyWhenNoFileAddressIsUsable) {
  write_file(dir_ / "url.txt", "u");
  write_file(dir_ / "name.txt", "n");
  const std::string url = (dir_ / "url.txt").string();
  const std::string name = (dir_ / "name.txt").string();
  // Fifty-one unusable entries come first, so the usable path is number 52, beyond the part of the
  // list that is considered.
  ClipboardPaths past_the_limit(51, std::nullopt);
  past_the_limit.push_back(url);
  struct Case {
    const char* name;
    FakeClipboard clipboard;
    std::vector<std::string> files;
    int reads;  // lists read after the one question for what is offered
  };
  // One read means that the first list offered settled the matter. Two mean that the file
  // addresses were tried, gave no usable path, and the names were read next. With nothing offered,
  // or no answer to the first question, no list is read at all.
  const Case cases[] = {
      {"file addresses win",
       {.file_urls = listed({url}), .file_names = listed({name})},
       {"url.txt"},
       1},
      {"only other addresses",
       {.file_urls = ClipboardPaths{std::nullopt, "relative"}, .file_names = listed({name})},
       {"name.txt"},
       2},
      {"addresses offered but unreadable",
       {.file_urls = listed({url}), .file_names = listed({name}), .file_urls_unreadable = true},
       {"name.txt"},
       2},
      {"no addresses", {.file_names = listed({name})}, {"name.txt"}, 1},
      {"a path past the 51st address", {.file_urls = past_the_limit}, {}, 1},
      {"a name past the 51st entry", {.file_names = past_the_limit}, {}, 1},
      {"an empty clipboard", {}, {}, 0},
      {"a request never answered", {.file_urls = listed({url}), .drop_requests = true}, {}, 0},
  };
  for (const Case& c : cases) {
    set_fake_clipboard(c.clipboard);
    Reply reply = paste();
    ASSERT_EQ(reply.kind, Reply::Kind::Json) << c.name << ": " << reply.error;
    EXPECT_EQ(names(reply), c.files) << c.name;
    // The counts are those of this case alone, so filling the fake clipboard has to start them
    // from zero again.
    EXPECT_EQ(fake_clipboard_offer_queries(), 1) << c.name;
    EXPECT_EQ(fake_clipboard_reads(), c.reads) << c.name;
  }
}

TEST_F(ClipboardTest, AWindowThatIsHiddenOrUnfocusedGetsNothing) {
  write_file(dir_ / "a.txt", "a");
  struct Case {
    const char* name;
    std::function<void(fw::testing::FakeWindow&)> change;
  };
  // A question about the window that fails or goes unanswered counts as a no, just like a window
  // that is really hidden or unfocused.
  const Case cases[] = {
      {"hidden", [](fw::testing::FakeWindow& w) { ASSERT_TRUE(w.hide().ok()); }},
      {"unfocused", [](fw::testing::FakeWindow& w) { w.set_focused(false); }},
      {"visibility unknown", [](fw::testing::FakeWindow& w) { w.fail("is_visible", "gone"); }},
      {"focus unknown", [](fw::testing::FakeWindow& w) { w.fail("is_focused", "gone"); }},
      // The questions go to the main thread; with its loop ended nobody answers them.
      {"no main thread", [this](fw::testing::FakeWindow&) { app_->stop_loop(); }},
  };
  for (const Case& c : cases) {
    // Hiding the window, failing its queries and stopping the loop all last as long as the app, so
    // each case gets a new one. The clipboard is filled afterwards because TearDown empties it.
    TearDown();
    SetUp();
    set_fake_clipboard({.file_urls = listed({(dir_ / "a.txt").string()})});
    c.change(*app_->fake_window("main"));
    Reply reply = paste();
    ASSERT_EQ(reply.kind, Reply::Kind::Json) << c.name << ": " << reply.error;
    // The page receives an empty list rather than an error, and the zero counts show that the
    // window is checked before the clipboard is touched.
    EXPECT_EQ(reply.json, Json::array()) << c.name;
    EXPECT_EQ(fake_clipboard_offer_queries(), 0) << c.name;
    EXPECT_EQ(fake_clipboard_reads(), 0) << c.name;
  }
}

TEST_F(ClipboardTest, OnlyTheEnginesPageMayPaste) {
  // Same host as the engine but another port, hence another origin. The refusal comes before any
  // question to the clipboard.
  std::shared_ptr<FakeWebView> other = view("page-0", "http://127.0.0.1:9999/");
  Reply reply = paste(other);
  EXPECT_EQ(reply.error, "Only Vortle's page may use this.");
  EXPECT_EQ(fake_clipboard_offer_queries(), 0);
  EXPECT_EQ(fake_clipboard_reads(), 0);
}

// ---- Dropped files ----------------------------------------------------------------

Json dropped(const std::string& path, const std::string& name, bool dir, uint64_t size,
             std::optional<std::string> preview = std::nullopt) {
  // Without a preview the key is left out, not set to null, so comparing whole entries also proves
  // that no preview was added.
  Json entry{{"dir", dir}, {"name", name}, {"path", path}, {"size", size}};
  if (preview) entry["preview"] = *preview;
  return entry;
}

std::string data_url(const std::string& mime, const std::string& bytes) {
  return "data:" + mime + ";base64," + encode_base64(std::string_view(bytes));
}

TEST(DroppedFilesTest, DescribesEachKindOfPath) {
  TempDir dir;
  const std::string png(3, 'p');
  struct Case {
    const char* file;  // made in the folder; "" for none
    uint64_t size;
    std::optional<std::string> mime;
  };
  // The type comes from the extension alone, in any letter case; the content is just the letter p
  // repeated. A name that is only ".png" has no extension, "e." has an empty one, and an empty
  // file gets no preview whatever its name.
  const Case cases[] = {
      {"photo.JPG", 3, "image/jpeg"}, {"a.jpeg", 3, "image/jpeg"},    {"b.gif", 3, "image/gif"},
      {"c.webp", 3, "image/webp"},    {"empty.png", 0, std::nullopt}, {"d.heic", 3, std::nullopt},
      {".png", 3, std::nullopt},      {"plain", 3, std::nullopt},     {"e.", 3, std::nullopt},
  };
  for (const Case& c : cases) {
    std::string path = (dir / c.file).string();
    write_file(path, png.substr(0, c.size));
    std::vector<Json> entries = describe_dropped_files({path});
    std::optional<std::string> preview;
    if (c.mime) preview = data_url(*c.mime, png);
    ASSERT_EQ(entries.size(), 1u) << c.file;
    EXPECT_EQ(entries[0], dropped(path, c.file, false, c.size, preview)) << c.file;
  }

  // One byte over the limit loses the preview but keeps the entry and its size; a file of exactly
  // the limit still has one.
  const std::string big = sized_file(dir / "big.png", kPreviewMaxBytes + 1);
  const std::string most = sized_file(dir / "most.png", kPreviewMaxBytes);
  std::filesystem::create_directory(dir / "folder");
  const std::string folder = (dir / "folder").string();
  const std::string missing = (dir / "missing.png").string();
  std::vector<Json> entries =
      describe_dropped_files({big, most, folder, folder + "//", missing, "relative.png",
                              (dir / "\xff.png").string(), "/", folder + "/.."});
  // Nine paths give six entries: the folder with trailing slashes repeats the one before it, and
  // the relative path and the name that is not valid UTF-8 are dropped.
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[0], dropped(big, "big.png", false, kPreviewMaxBytes + 1));
  // Base64 turns each group of up to three bytes into four characters, so the count is rounded up:
  // 4 bytes would give (4 + 2) / 3 * 4 = 8.
  EXPECT_EQ(entries[1].value("preview", "").size(),
            std::string("data:image/png;base64,").size() + (kPreviewMaxBytes + 2) / 3 * 4);
  EXPECT_EQ(entries[2], dropped(folder, "folder", true, 0));
  // Unlike in a paste, a missing file is still listed, as a file of size 0.
  EXPECT_EQ(entries[3], dropped(missing, "missing.png", false, 0));
  // A path that does not end in a file name, here the root and one ending in "..", is shown by its
  // full text.
  EXPECT_EQ(entries[4], dropped("/", "/", true, 0));
  EXPECT_EQ(entries[5], dropped(folder + "/..", folder + "/..", true, 0));
}

TEST(DroppedFilesTest, AtMostFiftyEntriesAndFourPreviews) {
  TempDir dir;
  write_file(dir / "target.png", "img");
  // A link's preview fails (links are never read), so it does not use up one of the four.
  std::filesystem::create_symlink(dir / "target.png", dir / "link.png");
  std::vector<std::string> paths = {(dir / "link.png").string()};
  for (int i = 0; i < 60; ++i) {
    std::string path = (dir / ("i" + std::to_string(i) + ".png")).string();
    write_file(path, "img");
    paths.push_back(path);
  }
  std::vector<Json> entries = describe_dropped_files(paths);
  // Of 61 paths the first 50 are described: the link and the images i0 to i48.
  ASSERT_EQ(entries.size(), 50u);
  // The size is 3, that of the target's content, so the status query follows the link even though
  // its preview is not read.
  EXPECT_EQ(entries[0], dropped(paths[0], "link.png", false, 3));
  for (size_t i = 1; i < entries.size(); ++i) {
    // Had the failed link used up a preview, the last one would be at index 3 instead of 4.
    EXPECT_EQ(entries[i].contains("preview"), i <= 4) << i;
    EXPECT_EQ(entries[i].at("path"), paths[i]);
  }
}

// Permissions do not bind the superuser: as root the drop is described as nobody, who
// can reach the folder but not look into "locked".
TEST(DroppedFilesTest, ARefusedLookupCountsAsAFolder) {
  TempDir dir;
  // Opens the temporary folder to other users; otherwise the lookup would already be refused here
  // and not at "locked".
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  std::filesystem::create_directory(dir / "locked");
  write_file(dir / "locked" / "a.png", "img");
  // Without search permission on the folder, even the status of the file inside cannot be queried.
  ASSERT_EQ(::chmod((dir / "locked").c_str(), 0), 0);
  const std::string path = (dir / "locked" / "a.png").string();
  Json entries = testing::as_unprivileged([&] { return Json(describe_dropped_files({path})); });
  ::chmod((dir / "locked").c_str(), 0700);
  ASSERT_EQ(entries.size(), 1u);
  // A refused lookup is answered as a folder of size 0, whereas a path that does not exist is
  // answered as a file of size 0.
  EXPECT_EQ(entries[0], dropped(path, "a.png", true, 0));
}

}  // namespace
}  // namespace vtl::desktop
