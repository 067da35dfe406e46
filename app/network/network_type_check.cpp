/*
 * Turns one connectivity check into a network type name: the source is made on first use and
 * reused, and a throw from the factory or the check becomes "other".
 */
#include "app/network/network_type_check.h"

#include <utility>

namespace qox::app {

NetworkTypeCheck::NetworkTypeCheck(SourceFactory factory) : _factory(std::move(factory)) {}

QCoro::Task<std::string> NetworkTypeCheck::operator()() {
  try {
    if (!_source) _source = _factory();
    auto source = _source;
    auto checking = source->check();
    const ConnectivityResults results = co_await checking;
    co_return networkTypeFrom(results);
  } catch (...) {
    co_return "other";
  }
}

}  // namespace qox::app
