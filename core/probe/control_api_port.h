#pragma once

#include <functional>
#include <utility>

namespace qox::core {

// The port on 127.0.0.1 where the engine's local control API listens, read again for every
// request: the app's clients follow the configuration that runs now, whose port may change
// from one start to the next. A plain number is a port that never changes.
class ControlApiPort {
 public:
  // NOLINTNEXTLINE(google-explicit-constructor): a fixed port reads naturally as a number.
  ControlApiPort(int port) : _source([port] { return port; }) {}
  explicit ControlApiPort(std::function<int()> source) : _source(std::move(source)) {}

  int get() const { return _source(); }

 private:
  std::function<int()> _source;
};

}  // namespace qox::core
