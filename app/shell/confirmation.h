#pragma once

#include <qcoro/qcorotask.h>

#include "app/shell/overlay_host.h"
#include "app/views/ios_action_dialog.h"

namespace qox::app {

class AppContainer;

// Asks a yes/no question with the app-wide dialog in the overlay layer: completes with true
// when the primary action closes it and with false from every other way, the secondary action,
// Escape, the scrim or the page it belongs to leaving. The fields' actions are replaced by
// these answers.
QCoro::Task<bool> confirm(OverlayHost& host, AppContainer& ref, IosActionDialog::Fields fields,
                          OverlayOptions options = {});

// A closing result as a confirmation's answer: true only for a true bool.
bool confirmed(const OverlayResult& result);

}  // namespace qox::app
