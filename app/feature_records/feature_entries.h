#pragma once
// app/feature_records: the account's and update's records that the state folders read.

#include "app/container/state.h"
#include "app/feature_records/app_update.h"
#include "app/feature_records/update_phase.h"

namespace qox::app {

class AccountStateSource;
class AppContainer;
class ReconnectMarker;

// Declared here for the state folders that read them; defined above them, in
// app/account/account_entries.cpp and app/update/update_entries.cpp.

// The account's state as the router and the shell read it: the controller's in account mode,
// signed out for good otherwise.
AccountStateSource& accountStateProvider(AppContainer& c);
// The update check's latest result; null while it has not answered.
State<AppUpdatePtr>& appUpdateProvider(AppContainer& c);
State<UpdatePhase>& updateFlowPhaseProvider(AppContainer& c);
State<PlayUpdatePhase>& playUpdatePhaseProvider(AppContainer& c);
// The reconnect-after-update marker; null while nothing can keep one.
ReconnectMarker* reconnectMarkerProvider(AppContainer& c);

}  // namespace qox::app
