#pragma once

#include "app/shell/route_presenter.h"

namespace qox::app {

class AppContainer;

// The pages of the running app, route by route, built inside the root container's scope; the
// screens' answers go to the route actions ("/consent" accepts or declines) and the home
// screen's key change goes to "/key". A route whose
// screen is not built yet shows its placeholder: the screens' shared header (the
// language pair at the top left and the wordmark) above the route's path, in the app's theme.
RoutePresenter::PageFactory appPages(AppContainer& ref);

}  // namespace qox::app
