#pragma once

#include <functional>
#include <memory>
#include <string>

#include <qcoro/qcorotask.h>

#include "app/network/connectivity_source.h"

namespace qox::app {

// A fresh one-shot reading of the network type for the diagnostics report: "mobile", "wifi"
// or "other", never "none"; "other" when the check fails. Keeps one connectivity source of
// its own, made on first use.
class NetworkTypeCheck {
 public:
  using SourceFactory = std::function<std::shared_ptr<ConnectivitySource>()>;

  explicit NetworkTypeCheck(SourceFactory factory);

  QCoro::Task<std::string> operator()();

 private:
  SourceFactory _factory;
  std::shared_ptr<ConnectivitySource> _source;
};

}  // namespace qox::app
