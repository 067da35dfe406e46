#pragma once

#include <optional>

#include <qcoro/qcorotask.h>

#include "app/state/state.h"

namespace qox::app {

// The signed-in account's access record, as far as the router reads it.
struct IosAccess {
  // The account must accept the current terms and data consent again; true unless the service
  // says false.
  bool legalRequired = true;
  bool operator==(const IosAccess&) const = default;
};

// What the account controller publishes, as far as the shell and the router read it.
struct IosAccountState {
  // An account deletion was requested and is not yet confirmed.
  bool deletionPending = false;
  // None while signed out or restoring.
  std::optional<IosAccess> access;
  bool operator==(const IosAccountState&) const = default;
};

// The account controller as the shell and the router reach it: its state, and the two resume
// operations, which report only through that state.
class IosAccountController {
 public:
  virtual ~IosAccountController() = default;
  virtual State<IosAccountState>& state() = 0;
  virtual QCoro::Task<> refresh() = 0;
  virtual QCoro::Task<> checkDeletion() = 0;
};

// The account of a build without the account service: always signed out; the resume
// operations have nothing to read.
class SignedOutAccount final : public IosAccountController {
 public:
  State<IosAccountState>& state() override { return _state; }
  QCoro::Task<> refresh() override { co_return; }
  QCoro::Task<> checkDeletion() override { co_return; }

 private:
  State<IosAccountState> _state;
};

}  // namespace qox::app
