// Plain data of the webview application framework: geometry, descriptions, events.
// No toolkit type appears here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vtl/json.h"
#include "vtl/result.h"
#include "vtl/url.h"

namespace vtl::fw {

class App;
class Window;
class WebView;
using AppHandle = std::shared_ptr<App>;
using WindowPtr = std::shared_ptr<Window>;
using WebViewPtr = std::shared_ptr<WebView>;

struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};
struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};
struct LogicalPosition {
  double x = 0;
  double y = 0;
};
struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct Monitor {
  std::string name;
  PhysicalPosition work_area_position;  // the usable area, physical pixels
  PhysicalSize work_area_size;
  double scale_factor = 1.0;
};

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
};

enum class Theme { Light, Dark };

// A colour for each theme.
struct ThemeColors {
  Rgba light;
  Rgba dark;
};

enum class TitleBarStyle { Visible, Transparent, Overlay };

// Where a window's page comes from: a web address, or a path of the embedded asset
// table served as vortle://localhost/<path> (a query may follow the path).
struct WebViewUrl {
  enum class Kind { External, App };
  Kind kind = Kind::External;
  std::string value;
  static WebViewUrl external(std::string url) { return {Kind::External, std::move(url)}; }
  static WebViewUrl app(std::string path) { return {Kind::App, std::move(path)}; }
};

// ---- Handlers a window's web view carries ---------------------------------------

// A navigation is first put to the handler at its action, before any request leaves,
// with the frame unknown: the platform cannot always tell a subframe from the main
// frame there. A handler whose answer depends on the frame says so (AskWithFrame) and
// is asked again once the frame is known; it must do nothing else in that case, so
// that its side effects (opening a browser, a retry) happen once per navigation.
struct NavigationRequest {
  Url url;
  bool main_frame = true;   // false for a subframe navigation; meaningless while unknown
  bool frame_known = true;  // false at the navigation action
};
enum class NavigationDecision { Allow, Refuse, AskWithFrame };
using NavigationHandler = std::function<NavigationDecision(const NavigationRequest&)>;
// A handler that always needs the frame: answers AskWithFrame while it is unknown,
// then `decide`'s answer (true lets the navigation go on).
NavigationHandler navigation_by_frame(std::function<bool(const NavigationRequest&)> decide);

// What WebKit needs to make the new view of a window.open call; opaque to the shell.
struct OpenerConfig {
  virtual ~OpenerConfig() = default;
};

struct NewWindowFeatures {
  std::optional<LogicalSize> size;
  std::optional<LogicalPosition> position;
  std::shared_ptr<OpenerConfig> opener;  // hand it to the new window's description
};
struct NewWindowRequest {
  Url url;
  NewWindowFeatures features;
};
struct NewWindowResponse {
  WindowPtr window;  // null: refuse
  static NewWindowResponse deny() { return {}; }
  static NewWindowResponse create(WindowPtr w) { return {std::move(w)}; }
};
using NewWindowHandler = std::function<NewWindowResponse(const NewWindowRequest&)>;

struct DownloadRequested {
  Url url;
  std::filesystem::path destination;  // pre-filled with the suggested file name; may be replaced
};
struct DownloadFinished {
  Url url;
  std::optional<std::filesystem::path> path;
  bool success = false;
};
struct DownloadEvent {
  std::variant<DownloadRequested, DownloadFinished> event;
};
// Requested: true lets the download go on to `destination`, false cancels it.
using DownloadHandler = std::function<bool(const WebViewPtr&, DownloadEvent&)>;

// Failed: a main-frame load that the navigation handler let through failed before any
// response (nothing answered, the connection was refused or reset, no route); `error`
// is the platform's text. The page stays as it was; Started and Finished do not follow.
struct PageLoadEvent {
  enum class Phase { Started, Finished, Failed };
  Phase phase = Phase::Started;
  std::string url;
  std::string error = {};  // Failed only
};
using PageLoadHandler = std::function<void(const WebViewPtr&, const PageLoadEvent&)>;

// ---- Window events --------------------------------------------------------------

struct WindowEvent {
  enum class Kind { Resized, Moved, CloseRequested, Destroyed, Focused, ScaleFactorChanged };
  Kind kind = Kind::Resized;
  PhysicalSize size;          // Resized
  PhysicalPosition position;  // Moved
  bool focused = false;       // Focused
  double scale_factor = 1.0;  // ScaleFactorChanged

  // CloseRequested only: keeps the window open.
  void prevent_close() const { *close_prevented = true; }
  std::shared_ptr<bool> close_prevented = std::make_shared<bool>(false);
};
using WindowEventListener = std::function<void(const WindowPtr&, const WindowEvent&)>;

// One document that a web view showed (WebView::document).
struct DocumentId {
  std::string value;
  bool operator==(const DocumentId&) const = default;
};

// ---- Drag and drop --------------------------------------------------------------

struct DragDropEvent {
  enum class Kind { Enter, Over, Drop, Leave };
  Kind kind = Kind::Enter;
  std::vector<std::filesystem::path> paths;  // Enter and Drop
  PhysicalPosition position;  // in the web view's points from its top-left corner
};
using DragDropHandler = std::function<bool(const WebViewPtr&, const DragDropEvent&)>;

// ---- Window descriptions --------------------------------------------------------

struct WebViewHandlers {
  NavigationHandler on_navigation;
  NewWindowHandler on_new_window;
  DownloadHandler on_download;
  PageLoadHandler on_page_load;
};

struct WindowDescription {
  std::string label;
  WebViewUrl url;
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalPosition> position;
  bool visible = true;
  bool focused = true;
  std::optional<Rgba> background_color;  // window and web view
  // When set, the window and web view take the colour of the theme the application
  // shows, at once and at every change of it (a forced theme, or the desktop's while
  // the application follows it), in place of background_color.
  std::optional<ThemeColors> background_by_theme;
  std::optional<Theme> theme;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  bool hidden_title = false;
  std::optional<LogicalPosition> traffic_light_position;  // macOS only; kept, not drawn here
  std::vector<std::string> main_frame_init_scripts;        // at document start, top frame only
  WebViewHandlers handlers;
  bool file_drop_enabled = true;  // false: the drag-and-drop handler hears nothing of it
  std::shared_ptr<OpenerConfig> opener;  // window.open: the new view is made related to it
};

// A web view laid over a window's page at a logical position and size.
struct ChildWebViewDescription {
  std::string label;
  WebViewUrl url;
  LogicalPosition position;
  LogicalSize size;
  std::vector<std::string> main_frame_init_scripts;
  WebViewHandlers handlers;
  bool file_drop_enabled = false;
  bool transparent = false;
};

// ---- Commands -------------------------------------------------------------------

// A byte string inside a JSON reply (a Json::binary value) reaches the page as its
// standard base64 text, so that a large one is never written out as JSON text.
struct ByteString {
  std::vector<std::string> path;  // object keys and array indices from the reply's root
  std::vector<uint8_t> bytes;
};
// Moves the byte strings out of `value` in document order, leaving null in their place;
// those under a key that is not UTF-8 text without a nul become their base64 texts there.
std::vector<ByteString> take_byte_strings(Json& value);
// The reply as the page receives it: each byte string replaced by its base64 text.
Json with_base64_texts(Json value);

// The answer to one command call; exactly one reply reaches the page. Copies share
// one call; a call whose last copy goes away unanswered is rejected.
class Responder {
 public:
  struct Sink {
    virtual ~Sink() = default;
    virtual void json(Json value) = 0;
    virtual void bytes(std::vector<uint8_t> data) = 0;
    virtual void error(std::string message) = 0;
  };
  Responder() = default;
  explicit Responder(std::shared_ptr<Sink> sink);

  // Each answers false when the call was already answered. Safe on any thread.
  bool resolve(Json value) const;
  bool resolve_bytes(std::vector<uint8_t> data) const;
  bool reject(std::string message) const;
  bool reply(const Result<Json>& result) const {
    return result.ok() ? resolve(result.value()) : reject(result.error());
  }
  bool reply(const Result<void>& result) const {
    return result.ok() ? resolve(nullptr) : reject(result.error());
  }
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct CommandCall {
  std::string name;
  // The arguments' JSON text as the page sent it, not read yet. The handler reads it
  // with read_args() on whichever thread takes the call, so that a call handed on to a
  // worker costs the main thread no parsing.
  std::optional<std::string> args_text;
  Json args = Json::object();                  // the named arguments, once read
  // The reader's error when the arguments' text was no JSON it accepts (nested past
  // json::kMaxDepth, for one); `args` is then empty.
  std::optional<std::string> args_error;
  std::optional<std::vector<uint8_t>> bytes;   // set when the call carried a raw body instead
  WebViewPtr webview;                          // the calling web view
  // The committed address of the document that called, read from it at the call; the
  // view's own address may already be a pending or refused load's.
  std::string caller_url;
  Responder responder;

  // Reads `args_text` into `args` (null reads as none) or `args_error`; then no text is
  // left. Nothing to do when there is none.
  void read_args();
};
// Answers true when it handled (and will answer) the call; false lets the framework
// answer "Command {name} not found".
using CommandHandler = std::function<bool(CommandCall call)>;

// Permission kinds as numbered by this framework.
enum PermissionKind : int {
  kPermissionMicrophone = 0,
  kPermissionCamera = 1,
  kPermissionGeolocation = 2,
  kPermissionNotifications = 3,
  kPermissionOther = 15,
};
enum class PermissionDecision { Grant, Deny, Prompt };
using PermissionHandler = std::function<PermissionDecision(const WebViewPtr&, int kind)>;

// ---- Menu -----------------------------------------------------------------------

enum class StandardItem {
  About, Services, Hide, HideOthers, ShowAll, Quit, CloseWindow, Cut, Copy, Paste,
  SelectAll, ToggleFullScreen, Minimize, Zoom,
};
struct MenuItem {
  enum class Kind { Custom, Standard, Separator };
  Kind kind = Kind::Custom;
  std::string id;     // Custom
  std::string label;  // Custom and Standard
  bool enabled = true;
  std::optional<std::string> accelerator;  // "CmdOrCtrl+Shift+R"; CmdOrCtrl is Ctrl here
  StandardItem standard = StandardItem::About;

  static MenuItem custom(std::string id, std::string label, bool enabled = true,
                         std::optional<std::string> accelerator = std::nullopt) {
    MenuItem m;
    m.kind = Kind::Custom; m.id = std::move(id); m.label = std::move(label);
    m.enabled = enabled; m.accelerator = std::move(accelerator);
    return m;
  }
  static MenuItem standard_item(StandardItem item, std::string label) {
    MenuItem m;
    m.kind = Kind::Standard; m.standard = item; m.label = std::move(label);
    return m;
  }
  static MenuItem separator() {
    MenuItem m;
    m.kind = Kind::Separator;
    return m;
  }
};
struct Submenu {
  std::string title;
  std::vector<MenuItem> items;
};
struct Menu {
  std::vector<Submenu> submenus;
};

// ---- Run events -----------------------------------------------------------------

struct RunEvent {
  enum class Kind { Ready, ExitRequested, Exit, Reopen };
  Kind kind = Kind::Ready;
  std::optional<int> exit_code;       // ExitRequested (none: the last window went away), Exit
  bool has_visible_windows = false;   // Reopen

  // ExitRequested only: keeps the application running.
  void prevent_exit() const { *exit_prevented = true; }
  std::shared_ptr<bool> exit_prevented = std::make_shared<bool>(false);
};
using RunEventHandler = std::function<void(const AppHandle&, const RunEvent&)>;

}  // namespace vtl::fw
