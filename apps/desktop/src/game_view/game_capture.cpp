// game_capture: a JPEG picture of the calling window's game view.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "src/game_view/game_view.h"
#include "vtl/channel.h"
#include "vtl/tasks.h"

namespace vtl::desktop {

namespace {

using Picture = std::optional<std::vector<uint8_t>>;  // none: no picture
constexpr std::chrono::milliseconds kSnapshotTimeLimit = std::chrono::seconds(2);
std::atomic<std::chrono::milliseconds::rep> g_time_limit_ms{kSnapshotTimeLimit.count()};
constexpr const char* kNoPicture = "The game's view gave no picture.";

// The sending end, held by the snapshot's completion: the first completion sends, a
// later one finds the slot empty.
struct CaptureSlot {
  std::mutex mutex;
  std::optional<OneShotSender<Picture>> sender;
};

void deliver_snapshot(const std::shared_ptr<CaptureSlot>& slot, Picture picture) {
  std::optional<OneShotSender<Picture>> sender;
  {
    std::lock_guard lock(slot->mutex);
    sender = std::move(slot->sender);
    slot->sender.reset();
  }
  if (sender) sender->send(std::move(picture));
}

Picture wait_for_snapshot(OneShotReceiver<Picture>& receiver) {
  auto [status, picture] = receiver.recv_for(std::chrono::milliseconds(g_time_limit_ms.load()));
  if (status != RecvStatus::Value || !picture) return std::nullopt;
  return std::move(*picture);
}

}  // namespace

void set_snapshot_time_limit_for_testing(std::optional<std::chrono::milliseconds> limit) {
  g_time_limit_ms = limit.value_or(kSnapshotTimeLimit).count();
}

tasks::Task<Result<std::vector<uint8_t>>> game_capture(fw::WebViewPtr caller) {
  fw::WindowPtr window = caller->window();
  fw::AppHandle app = caller->app();
  fw::WebViewPtr game = window && app ? app->get_webview(game_view_label(window)) : nullptr;
  if (!game) co_return make_error("No game is showing.");

  auto channel = one_shot<Picture>();
  OneShotReceiver<Picture> receiver = std::move(channel.second);
  auto slot = std::make_shared<CaptureSlot>();
  slot->sender.emplace(std::move(channel.first));
  // Only the snapshot task holds the slot: when the task or its completion is dropped
  // unrun, the channel closes and the wait ends at once.
  Status requested = game->with_native([slot = std::move(slot)](fw::NativeWebView view) {
    native::snapshot_visible_jpeg(
        view, [slot](Picture picture) { deliver_snapshot(slot, std::move(picture)); });
  });
  if (!requested.ok()) co_return std::move(requested).take_error();

  // The wait holds a thread of the blocking pool, never this task's worker.
  auto waiting = tasks::Runtime::global().blocking(
      [receiver = std::move(receiver)]() mutable { return wait_for_snapshot(receiver); });
  Result<Picture> picture = co_await waiting;
  if (!picture.ok()) co_return std::move(picture).take_error();
  if (!*picture) co_return make_error(kNoPicture);
  co_return std::move(**picture);
}

}  // namespace vtl::desktop
