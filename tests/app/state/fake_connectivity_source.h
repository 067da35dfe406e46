#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "app/network/connectivity_source.h"

namespace qox::app::testing {

// A connectivity source the test drives: push() delivers a list to the listeners at once, as
// the platform's change stream does on the UI thread; check() answers the set list or fails.
class FakeConnectivitySource final : public ConnectivitySource {
 public:
  ConnectivityResults answer{ConnectivityResult::wifi};
  bool failCheck = false;
  int checks = 0;

  QCoro::Task<ConnectivityResults> check() override {
    ++checks;
    if (failCheck) throw std::runtime_error("connectivity check failed");
    co_return answer;
  }

  core::Subscription listen(Listener listener) override {
    auto shared = std::make_shared<Listener>(std::move(listener));
    _listeners.push_back(shared);
    std::weak_ptr<Listener> weak = shared;
    return core::Subscription([this, weak] {
      std::erase_if(_listeners, [&](const auto& l) { return l == weak.lock(); });
    });
  }

  void push(const ConnectivityResults& results) {
    const auto listeners = _listeners;
    for (const auto& l : listeners) (*l)(results);
  }

 private:
  std::vector<std::shared_ptr<Listener>> _listeners;
};

}  // namespace qox::app::testing
