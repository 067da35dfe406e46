#include "app/features/consent/consent_gate.h"

#include <any>

#include "app/prefs/prefs_entries.h"
#include "app/prefs/user_prefs_notifier.h"
#include "app/routing/router.h"
#include "app/routing/routing_entries.h"

namespace qox::app {

QCoro::Task<bool> confirmDataConsent(AppContainer& ref) {
  if (userPrefsProvider(ref).prefs().dataConsent()) co_return true;
  Router& router = routerProvider(ref);
  if (router.location() == "/consent") co_return false;
  const PageResult result = co_await router.push("/consent");
  const bool* answer = std::any_cast<bool>(&result);
  co_return answer != nullptr && *answer;
}

}  // namespace qox::app
