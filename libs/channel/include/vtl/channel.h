// A one-value channel. The first send delivers, later sends do nothing; a sender that
// is destroyed without sending closes the channel empty.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vtl {

enum class RecvStatus { Value, Closed, TimedOut };

template <class T>
class OneShotSender;
template <class T>
class OneShotReceiver;

namespace detail {
template <class T>
struct OneShotState {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<T> value;
  bool closed = false;  // a value was sent, or the sender went away
};
}  // namespace detail

template <class T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  // The channel this sender held is closed first, so its receiver is never left waiting.
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  ~OneShotSender() { close(); }

  // Answers false when the channel already had a value or was closed.
  bool send(T value) {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return false;
    state_->value.emplace(std::move(value));
    state_->closed = true;
    state_->cv.notify_all();
    return true;
  }

 private:
  void close() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->cv.notify_all();
  }
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}

  // Waits forever; none when the sender went away without a value.
  std::optional<T> recv() {
    if (!state_) return std::nullopt;  // moved from
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [&] { return state_->closed; });
    return take(lock);
  }

  // Waits at most `timeout`.
  template <class Rep, class Period>
  std::pair<RecvStatus, std::optional<T>> recv_for(std::chrono::duration<Rep, Period> timeout) {
    if (!state_) return {RecvStatus::Closed, std::nullopt};  // moved from
    std::unique_lock lock(state_->mutex);
    if (!state_->cv.wait_for(lock, timeout, [&] { return state_->closed; })) {
      return {RecvStatus::TimedOut, std::nullopt};
    }
    auto value = take(lock);
    return {value ? RecvStatus::Value : RecvStatus::Closed, std::move(value)};
  }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>&) {
    std::optional<T> out = std::move(state_->value);
    state_->value.reset();
    return out;
  }
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> one_shot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace vtl
