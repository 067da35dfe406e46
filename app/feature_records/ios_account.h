#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

#include "app/container/state.h"

namespace qox::app {

// The signed-in account's access record, read from the account service's replies and from the
// saved session.
struct IosAccess {
  std::string email;
  // The VPN access key that feeds the subscription.
  std::string key;
  bool trial = false;
  // Whole days of access left.
  std::int64_t daysLeft = 0;
  std::string status;
  // The account must accept the current terms and data consent; true unless the service says
  // false.
  bool legalRequired = true;

  // Reads the members in the order email, key, trial, daysLeft, status, legalRequired. A required
  // member that is missing or of another type (daysLeft only as a JSON integer) throws
  // core::TypeError naming the member; legalRequired reads as true for every value but false.
  static IosAccess fromJson(const nlohmann::ordered_json& json);
  // The keys in the order "email", "key", "trial", "daysLeft", "status", "legalRequired".
  nlohmann::ordered_json toJson() const;

  bool operator==(const IosAccess&) const = default;
};

// What the account controller publishes; every change replaces the whole value. The signed-out
// state is the default one.
struct IosAccountState {
  // The saved session is being read at start.
  bool restoring = false;
  // An account operation runs; screens disable their actions.
  bool busy = false;
  // The account was deleted and local data cleared.
  bool deleted = false;
  // A deletion receipt is held and the deletion is not confirmed.
  bool deletionPending = false;
  // A key change is pending.
  bool rotationPending = false;
  // None while signed out.
  std::optional<IosAccess> access = std::nullopt;
  // The last failure as a short code ("offline", "access", "storage", a service code...).
  std::optional<std::string> error = std::nullopt;
  // Only "deletion_not_started".
  std::optional<std::string> notice = std::nullopt;

  bool operator==(const IosAccountState&) const = default;
};

// The account as the router and the shell read it: its state, and the two operations the app
// runs when it comes back to the foreground, which report only through that state.
class AccountStateSource {
 public:
  virtual ~AccountStateSource() = default;
  virtual const State<IosAccountState>& state() const = 0;
  virtual QCoro::Task<> refresh() = 0;
  virtual QCoro::Task<> checkDeletion() = 0;
};

// The account of a build without the account service: always signed out; the resume
// operations have nothing to read.
class SignedOutAccount final : public AccountStateSource {
 public:
  const State<IosAccountState>& state() const override { return _state; }
  QCoro::Task<> refresh() override { co_return; }
  QCoro::Task<> checkDeletion() override { co_return; }

 private:
  State<IosAccountState> _state;
};

}  // namespace qox::app
