/*
 * Reduces a list of links to the values the network monitor keeps. The order of the list does not
 * matter, and an empty one gives false, false and "other".
 */
#include "app/network/connectivity_result.h"

#include <algorithm>

namespace qox::app {
namespace {

bool holds(const ConnectivityResults& results, ConnectivityResult kind) {
  return std::find(results.begin(), results.end(), kind) != results.end();
}

}  // namespace

bool isOnlineFrom(const ConnectivityResults& results) {
  return std::any_of(results.begin(), results.end(),
                     [](ConnectivityResult r) { return r != ConnectivityResult::none; });
}

bool linkOnlineFrom(const ConnectivityResults& results) {
  return std::any_of(results.begin(), results.end(), [](ConnectivityResult r) {
    // [vpn] gives false here but true in isOnlineFrom; [vpn, wifi] gives true in both.
    return r != ConnectivityResult::none && r != ConnectivityResult::vpn;
  });
}

std::string networkTypeFrom(const ConnectivityResults& results) {
  // Mobile wins over wifi when both are in the list.
  if (holds(results, ConnectivityResult::mobile)) return "mobile";
  if (holds(results, ConnectivityResult::wifi)) return "wifi";
  return "other";
}

}  // namespace qox::app
