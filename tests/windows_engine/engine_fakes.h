#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/one_shot.h"
#include "windows_engine/clash_api.h"
#include "windows_engine/helper_transport.h"
#include "windows_engine/helper_unavailable.h"

namespace qox::testing {

using core::ClashTotals;
using core::HelperReply;

// A helper behind the transport: by default it starts sing-box on request (running after
// `pollsUntilRunning` status polls) and answers every other request with ok. Tests replace
// `handler` to script other answers. Records every call, "isInstalled" included.
class FakeHelperTransport final : public core::HelperTransport {
 public:
  enum class Pipe { open, absent, refusing };

  QCoro::Task<HelperReply> send(nlohmann::ordered_json request) override {
    calls.push_back(request.dump());
    co_return handler ? handler(request) : standard(request);
  }
  QCoro::Task<bool> isInstalled() override {
    calls.push_back("isInstalled");
    if (pipe == Pipe::refusing) {
      throw core::HelperUnavailable(std::string(core::HelperUnavailable::kConnectFailed) +
                                    "Connection refused");
    }
    co_return pipe == Pipe::open;
  }

  HelperReply standard(const nlohmann::ordered_json& request) {
    const std::string op = request.value("op", "");
    if (op == "status") {
      if (starting && ++polls > pollsUntilRunning) running = true;
      return {true, running, running ? 4242 : 0, exitText, "2072"};
    }
    if (op == "start") {
      if (onStart) onStart(request);
      starting = true;
      polls = 0;
      return {true, false, 0, "", ""};
    }
    if (op == "stop") {
      running = starting = false;
      return {true, false, 0, "", ""};
    }
    return {true, false, 0, "", ""};
  }

  Pipe pipe = Pipe::open;
  std::function<HelperReply(const nlohmann::ordered_json&)> handler;
  std::function<void(const nlohmann::ordered_json&)> onStart;
  bool running = false;
  bool starting = false;
  int polls = 0;
  int pollsUntilRunning = 0;
  std::string exitText;
  std::vector<std::string> calls;
};

// The control API of a running sing-box, scripted.
class FakeClashApi final : public core::ClashApi {
 public:
  explicit FakeClashApi(core::Scheduler& scheduler) : _scheduler(scheduler) {}

  QCoro::Task<bool> isUp() override {
    ++upCalls;
    co_return up();
  }
  QCoro::Task<ClashTotals> totals() override {
    ++totalsCalls;
    if (holdTotals) {
      auto gate = std::make_shared<core::OneShot<core::Done>>(_scheduler);
      held.push_back(gate);
      co_await gate->wait();
    }
    co_return readTotals();
  }
  QCoro::Task<> select(std::string tag) override {
    selects.push_back(tag);
    if (onSelect) onSelect(tag);
    co_return;
  }
  // A watch connection that ends when the test says (endWatch), or at once when `refuseWatch`
  // says it cannot be made.
  core::Subscription watch(std::function<void()> ended) override {
    ++watchesMade;
    auto live = std::make_shared<bool>(true);
    _live = live;
    _ended = std::move(ended);
    if (refuseWatch) endWatch();
    return core::Subscription([live] { *live = false; });
  }
  // Ends the open watch connection, as sing-box's end ends it; its call comes later.
  void endWatch() {
    if (!watching()) return;
    _scheduler.post([live = _live, ended = _ended] {
      if (!*live) return;
      *live = false;
      ended();
    });
  }
  // A watch connection is open and not cancelled.
  bool watching() const { return _live && *_live; }

  std::function<bool()> up = [] { return true; };
  std::function<ClashTotals()> readTotals = [] { return ClashTotals{}; };
  std::function<void(const std::string&)> onSelect;
  bool holdTotals = false;
  std::vector<std::shared_ptr<core::OneShot<core::Done>>> held;
  std::vector<std::string> selects;
  int upCalls = 0;
  int totalsCalls = 0;
  int watchesMade = 0;
  bool refuseWatch = false;

 private:
  core::Scheduler& _scheduler;
  std::shared_ptr<bool> _live;
  std::function<void()> _ended;
};

}  // namespace qox::testing
