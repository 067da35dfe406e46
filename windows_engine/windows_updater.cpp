/*
 * Sends one update request over the helper transport and turns a refusal, a HelperUnavailable or
 * an unparsable answer into a reply that is not ok, so a caller sees exceptions only for other
 * failures.
 */
#include "windows_engine/windows_updater.h"

#include <utility>

#include "windows_engine/helper_unavailable.h"

namespace qox::core {

WindowsUpdater::WindowsUpdater(std::shared_ptr<HelperTransport> transport)
    : _transport(std::move(transport)) {}

QCoro::Task<WindowsUpdateReply> WindowsUpdater::install(nlohmann::ordered_json envelope,
                                                        std::string path) {
  // ordered_json keeps insertion order, so "op" stays the first key.
  nlohmann::ordered_json request = nlohmann::ordered_json::object();
  request["op"] = "update";
  request["envelope"] = std::move(envelope);
  request["path"] = std::move(path);
  try {
    // The named local keeps the task alive in the coroutine frame while this coroutine is
    // suspended.
    auto sending = _transport->send(std::move(request));
    const HelperReply reply = co_await sending;
    if (reply.ok) co_return WindowsUpdateReply{true, ""};
    // A refusal with an empty error gets kRefused, so the message still says why.
    co_return WindowsUpdateReply{false, reply.error.empty() ? kRefused : reply.error};
  } catch (const HelperUnavailable& e) {
    co_return WindowsUpdateReply{false, e.message()};
  } catch (const nlohmann::ordered_json::parse_error&) {
    co_return WindowsUpdateReply{false, HelperUnavailable::kMalformed};
  }
}

}  // namespace qox::core
