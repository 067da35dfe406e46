/*
 * Moves the selector with at most two control API calls: for the tunnel it first reads the
 * selector and takes the first member that is not the direct one, then it puts the chosen name.
 * Errors thrown on the way, such as malformed JSON, are caught in use().
 */
#include "core/probe/clash_catalog_route.h"

namespace qox::core {

namespace {

const std::string kSelector = "qox-catalog";
const std::string kDirect = "qox-direct";

}  // namespace

ClashCatalogRoute::ClashCatalogRoute(Scheduler& scheduler, ControlApiPort port, std::string secret,
                                     Duration timeout)
    : _timeout(timeout), _client(scheduler, std::move(port), std::move(secret)) {}

void ClashCatalogRoute::close() { _client.close(); }

QCoro::Task<std::optional<std::string>> ClashCatalogRoute::_tunnelMember() {
  const ControlApiAnswer answer = co_await _client.call(
      "GET", ControlApiClient::proxyPath(kSelector), {}, std::nullopt, _timeout);
  co_return firstMemberBesides(answer, kDirect);
}

QCoro::Task<bool> ClashCatalogRoute::use(bool direct) {
  try {
    std::optional<std::string> member = kDirect;
    if (!direct) member = co_await _tunnelMember();
    // Without a tunnel member nothing is sent, so the selection stays as it was.
    if (!member) co_return false;
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["name"] = *member;
    const ControlApiAnswer answer = co_await _client.call(
        "PUT", ControlApiClient::proxyPath(kSelector), {}, std::move(body), _timeout);
    // Only 204, No Content, counts as a completed switch.
    co_return answer.status == 204;
  } catch (...) {
    co_return false;
  }
}

}  // namespace qox::core
