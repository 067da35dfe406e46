/*
 * Sorts a caught failure into the few kinds the account operations act on. An exception_ptr cannot
 * be inspected directly, so the helpers rethrow it and let the catch clauses match its type. They
 * need a non-null pointer, as std::rethrow_exception requires.
 */
#include "app/account/account_failure.h"

#include "app/account/ios_api_error.h"
#include "core/network/transport_error.h"
#include "core/runtime/timeout_error.h"

namespace qox::app {

std::optional<std::string> serviceCode(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const IosApiError& e) {
    return e.error();
  } catch (...) {
    return std::nullopt;
  }
}

bool isConnectionFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const core::TransportError&) {
    return true;
  } catch (...) {
    return false;
  }
}

bool isTimeout(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const core::TimeoutError&) {
    return true;
  } catch (...) {
    return false;
  }
}

std::string codeOf(const std::exception_ptr& failure, const char* otherwise) {
  // An IosApiError "access" gives "access"; a TimeoutError gives "offline" whatever `otherwise`
  // is.
  if (isConnectionFailure(failure) || isTimeout(failure)) return "offline";
  return serviceCode(failure).value_or(otherwise);
}

}  // namespace qox::app
