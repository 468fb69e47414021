#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vtl/fw/types.h"

namespace vtl::fw {

// Shared by every copy of one responder. The first answer flips `answered`; the
// destructor runs when the last copy goes away and rejects a call nobody answered,
// so the page's promise always settles.
struct Responder::State {
  explicit State(std::shared_ptr<Sink> s) : sink(std::move(s)) {}
  ~State() {
    if (answered.exchange(true)) return;
    try {
      sink->error("Command was dropped without an answer");
    } catch (...) {
      // A destructor must not throw; the page cannot be told any other way.
    }
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // True for the one caller that may deliver.
  bool claim() { return !answered.exchange(true); }

  std::shared_ptr<Sink> sink;
  std::atomic<bool> answered{false};
};

Responder::Responder(std::shared_ptr<Sink> sink)
    : state_(sink ? std::make_shared<State>(std::move(sink)) : nullptr) {}

// A default-constructed responder belongs to no call: it delivers nothing and says so.
bool Responder::resolve(Json value) const {
  if (!state_ || !state_->claim()) return false;
  state_->sink->json(std::move(value));
  return true;
}

bool Responder::resolve_bytes(std::vector<uint8_t> data) const {
  if (!state_ || !state_->claim()) return false;
  state_->sink->bytes(std::move(data));
  return true;
}

bool Responder::reject(std::string message) const {
  if (!state_ || !state_->claim()) return false;
  state_->sink->error(std::move(message));
  return true;
}

bool Responder::answered() const {
  return state_ && state_->answered.load();
}

}  // namespace vtl::fw
