#pragma once

#include <qcoro/qcorotask.h>

namespace qox::app {

class AppContainer;

// The one gate before a connection: true at once when the data consent is stored; false at
// once when the consent page is already the page shown (a second one is never stacked);
// otherwise it opens "/consent" and answers true only when that page closed with exactly true
// (a decline, a way back without an answer, or anything else gives false). The caller checks
// the state again before it connects.
QCoro::Task<bool> confirmDataConsent(AppContainer& ref);

}  // namespace qox::app
