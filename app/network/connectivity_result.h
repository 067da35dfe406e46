#pragma once

#include <string>
#include <vector>

namespace qox::app {

// One kind of link the platform's connectivity service reports; it reports a list at a time.
enum class ConnectivityResult { none, wifi, mobile, ethernet, vpn, bluetooth, satellite, other };

using ConnectivityResults = std::vector<ConnectivityResult>;

// At least one result other than none (an empty list is offline; a lone vpn is online).
bool isOnlineFrom(const ConnectivityResults& results);
// At least one result that is neither none nor vpn: a network outside the tunnel.
bool linkOnlineFrom(const ConnectivityResults& results);
// "mobile" when the list holds mobile, else "wifi" when it holds wifi, else "other".
std::string networkTypeFrom(const ConnectivityResults& results);

}  // namespace qox::app
