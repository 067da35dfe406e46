#pragma once

#include "core/engine/tunnel_status.h"

namespace qox::app {

// What the status the screens show is made of.
struct TunnelStateInputs {
  // The latest status the engine's stream delivered; null while none has arrived.
  core::TunnelStatusPtr latest;
  // The engine's current status, used while nothing has arrived.
  core::TunnelStatusPtr engineStatus;
  bool cancelled = false;
  bool startStalled = false;
  bool attemptInFlight = false;
  bool isOnline = true;
  // The status shown before; a reconnecting status equal to it is kept, so listeners hear only
  // real changes.
  core::TunnelStatusPtr previous;
};

// The shown status, first match wins: a cancel or a stalled start shows disconnected; an
// attempt in flight turns an engine error or disconnected into connecting; anything but
// connected shows as the engine says; connected while offline shows reconnecting with the
// engine's since.
core::TunnelStatusPtr shownTunnelStatus(const TunnelStateInputs& inputs);

// The two constant statuses the derivation shows; each is one shared instance.
core::TunnelStatusPtr shownDisconnected();
core::TunnelStatusPtr shownConnecting();

}  // namespace qox::app
