// User notifications through the desktop's notification server
// (org.freedesktop.Notifications on the session bus). Each request carries the action
// "default", which servers give to a click on the notification; the server's ids are
// mapped back to the requests' identifiers and routes. Leave to notify is the presence
// of a server: one that answers has authorised us; without one we have not been
// answered yet, or, once we asked and none answered, we were refused. Only the server
// that owns the name is heard: another peer's signals are ignored.
#include <gio/gio.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "vtl/native/notify.h"

namespace vtl::native {

namespace {

constexpr char kBusName[] = "org.freedesktop.Notifications";
constexpr char kObjectPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";

struct Shown {
  std::string identifier;
  std::optional<std::string> route;
};

struct Center {
  GDBusConnection* bus = nullptr;  // none: no session bus
  std::mutex mutex;
  std::map<std::string, guint32> ids;  // identifier → the server's id
  std::map<guint32, Shown> shown;
  NotificationResponseHandler handler;
  bool subscribed = false;
  bool asked_unanswered = false;  // an authorization request found no server
  std::string owner;  // the unique name that owns kBusName; empty: none known
  std::optional<bool> body_markup;  // whether that server reads the body as markup
};

void owner_changed(Center& c, const char* owner) {
  std::lock_guard lock(c.mutex);
  const std::string now = owner ? owner : "";
  if (now == c.owner) return;
  c.owner = now;
  c.body_markup.reset();
}

// Connected once and kept for the life of the process.
Center& center() {
  static Center* made = [] {
    auto* c = new Center;
    GError* error = nullptr;
    c->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!c->bus) {
      std::fprintf(stderr, "No session bus for notifications: %s\n",
                   error ? error->message : "unknown error");
      g_clear_error(&error);
      return c;
    }
    // Followed on the main context (no thread pushes a context of its own here).
    g_bus_watch_name_on_connection(
        c->bus, kBusName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char* owner, gpointer data) {
          owner_changed(*static_cast<Center*>(data), owner);
        },
        [](GDBusConnection*, const char*, gpointer data) {
          owner_changed(*static_cast<Center*>(data), nullptr);
        },
        c, nullptr);
    return c;
  }();
  return *made;
}

// A call's reply handed to `answer` (the reply, or none with the error) on the
// context the call was made from.
using ReplyHandler = std::function<void(GVariant* reply, GError* error)>;

void replied(GObject* source, GAsyncResult* result, gpointer user_data) {
  std::unique_ptr<ReplyHandler> answer(static_cast<ReplyHandler*>(user_data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  (*answer)(reply, error);
  if (reply) g_variant_unref(reply);
  g_clear_error(&error);
}

void call_server(GDBusConnection* bus, const char* method, GVariant* parameters,
                 const char* reply_type, ReplyHandler answer) {
  g_dbus_connection_call(bus, kBusName, kObjectPath, kInterface, method, parameters,
                         G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, replied,
                         new ReplyHandler(std::move(answer)));
}

// Who the notifications are from, as the framework named the application: its name,
// its desktop entry (the application id) and the icon that the bundle's copy of that
// entry (Contents/Resources/<id>.desktop beside Contents/MacOS) gives, as a file URI.
struct Sender {
  std::string name;
  std::string desktop_entry;
  std::string icon;
};

Sender make_sender() {
  Sender sender;
  if (const char* name = g_get_application_name()) sender.name = name;
  GApplication* app = g_application_get_default();
  if (const char* id = app ? g_application_get_application_id(app) : nullptr) {
    sender.desktop_entry = id;
  }
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (!exe || sender.desktop_entry.empty()) {
    g_free(exe);
    return sender;
  }
  gchar* folder = g_path_get_dirname(exe);
  g_free(exe);
  gchar* entry =
      g_build_filename(folder, "..", "Resources", (sender.desktop_entry + ".desktop").c_str(),
                       nullptr);
  g_free(folder);
  GKeyFile* keys = g_key_file_new();
  if (g_key_file_load_from_file(keys, entry, G_KEY_FILE_NONE, nullptr)) {
    gchar* icon = g_key_file_get_string(keys, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_ICON,
                                        nullptr);
    // A path becomes a file URI, as servers take it; a themed name stays a name.
    gchar* uri = icon && g_path_is_absolute(icon) ? g_filename_to_uri(icon, nullptr, nullptr)
                                                   : nullptr;
    if (uri || icon) sender.icon = uri ? uri : icon;
    g_free(uri);
    g_free(icon);
  }
  g_key_file_unref(keys);
  g_free(entry);
  return sender;
}

const Sender& sender() {
  static const Sender made = make_sender();
  return made;
}

void forget(Center& c, guint32 id) {
  auto it = c.shown.find(id);
  if (it == c.shown.end()) return;
  auto mapped = c.ids.find(it->second.identifier);
  if (mapped != c.ids.end() && mapped->second == id) c.ids.erase(mapped);
  c.shown.erase(it);
}

void on_server_signal(GDBusConnection*, const char* sender, const char*, const char*,
                      const char* signal, GVariant* parameters, gpointer) {
  Center& c = center();
  {
    // Any peer may send a signal of this interface; only the server's count.
    std::lock_guard lock(c.mutex);
    if (c.owner.empty() || g_strcmp0(sender, c.owner.c_str()) != 0) return;
  }
  if (g_strcmp0(signal, "NotificationClosed") == 0 &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0, reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    std::lock_guard lock(c.mutex);
    forget(c, id);
    return;
  }
  if (g_strcmp0(signal, "ActionInvoked") != 0 ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    return;
  }
  guint32 id = 0;
  const char* action = nullptr;
  g_variant_get(parameters, "(u&s)", &id, &action);
  NotificationResponseHandler handler;
  NotificationResponse response{action, std::nullopt};
  {
    std::lock_guard lock(c.mutex);
    auto it = c.shown.find(id);
    if (it == c.shown.end()) return;  // another program's notification
    response.route = it->second.route;
    handler = c.handler;
  }
  // The server wants nothing back once the signal is taken.
  if (handler) handler(response, [] {});
}

// The body as the server shows it: where it reads markup, the page's text stays text.
std::string body_for(const std::string& body, bool markup) {
  if (!markup) return body;
  std::string escaped;
  for (char ch : body) {
    switch (ch) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      default: escaped += ch;
    }
  }
  return escaped;
}

void notify(Center& c, const NotificationRequest& request, bool markup,
            NotificationDelivered done) {
  guint32 replaces = 0;
  {
    std::lock_guard lock(c.mutex);
    if (auto it = c.ids.find(request.identifier); it != c.ids.end()) replaces = it->second;
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", kDefaultNotificationAction);
  g_variant_builder_add(&actions, "s", "Open");
  const Sender& from = sender();
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (!from.desktop_entry.empty()) {
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(from.desktop_entry.c_str()));
  }
  const std::string body = body_for(request.body, markup);
  GVariant* parameters = g_variant_new("(susssasa{sv}i)", from.name.c_str(), replaces,
                                       from.icon.c_str(), request.title.c_str(), body.c_str(),
                                       &actions, &hints, -1);
  call_server(c.bus, "Notify", parameters, "(u)",
              [identifier = request.identifier, route = request.route, done = std::move(done)](
                  GVariant* reply, GError* error) {
                if (!reply) {
                  if (error) g_dbus_error_strip_remote_error(error);
                  done(NotificationError{error ? std::optional<std::string>(error->message)
                                               : std::nullopt});
                  return;
                }
                guint32 id = 0;
                g_variant_get(reply, "(u)", &id);
                Center& c = center();
                {
                  std::lock_guard lock(c.mutex);
                  if (auto old = c.ids.find(identifier); old != c.ids.end() && old->second != id) {
                    c.shown.erase(old->second);
                  }
                  c.ids[identifier] = id;
                  c.shown[id] = Shown{identifier, route};
                }
                done(std::nullopt);
              });
}

}  // namespace

void add_notification_request(const NotificationRequest& request, NotificationDelivered done) {
  Center& c = center();
  if (!c.bus) return;
  std::optional<bool> markup;
  {
    std::lock_guard lock(c.mutex);
    markup = c.body_markup;
  }
  if (markup) {
    notify(c, request, *markup, std::move(done));
    return;
  }
  // Asked once per server; a server that cannot say is taken to show plain text.
  call_server(c.bus, "GetCapabilities", nullptr, "(as)",
              [request, done = std::move(done)](GVariant* reply, GError*) mutable {
                bool markup = false;
                if (reply) {
                  GVariantIter* capabilities = nullptr;
                  const char* capability = nullptr;
                  g_variant_get(reply, "(as)", &capabilities);
                  while (g_variant_iter_next(capabilities, "&s", &capability)) {
                    markup = markup || g_strcmp0(capability, "body-markup") == 0;
                  }
                  g_variant_iter_free(capabilities);
                }
                Center& c = center();
                if (reply) {
                  std::lock_guard lock(c.mutex);
                  c.body_markup = markup;
                }
                notify(c, request, markup, std::move(done));
              });
}

void request_notification_authorization(std::function<void(bool granted)> done) {
  Center& c = center();
  if (!c.bus) return;
  call_server(c.bus, "GetServerInformation", nullptr, "(ssss)",
              [done = std::move(done)](GVariant* reply, GError*) {
                Center& c = center();
                {
                  std::lock_guard lock(c.mutex);
                  c.asked_unanswered = reply == nullptr;
                }
                done(reply != nullptr);
              });
}

void get_notification_settings(std::function<void(std::optional<NotificationSettings>)> done) {
  Center& c = center();
  if (!c.bus) return;
  call_server(c.bus, "GetServerInformation", nullptr, "(ssss)",
              [done = std::move(done)](GVariant* reply, GError*) {
                Center& c = center();
                bool asked;
                {
                  std::lock_guard lock(c.mutex);
                  asked = c.asked_unanswered;
                }
                int64_t status = reply   ? kNotificationAuthorized
                                 : asked ? kNotificationDenied
                                         : kNotificationNotDetermined;
                done(NotificationSettings{status});
              });
}

bool set_notification_response_handler(NotificationResponseHandler handler) {
  Center& c = center();
  if (!c.bus) return false;
  bool subscribe;
  {
    std::lock_guard lock(c.mutex);
    c.handler = std::move(handler);
    subscribe = !c.subscribed;
    c.subscribed = true;
  }
  // Signals are heard on the context this runs on (the main thread's).
  if (subscribe) {
    g_dbus_connection_signal_subscribe(c.bus, nullptr, kInterface, nullptr, kObjectPath, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_server_signal, nullptr,
                                       nullptr);
  }
  return true;
}

}  // namespace vtl::native
