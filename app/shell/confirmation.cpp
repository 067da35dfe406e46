/*
 * Shows a yes/no dialog through the overlay host and reduces whatever it closes with to a bool.
 */
#include "app/shell/confirmation.h"

#include <utility>

namespace qox::app {

bool confirmed(const OverlayResult& result) {
  // The pointer form of any_cast gives null for an empty result or another type, so an int 1 reads
  // as false and nothing throws.
  const bool* answer = std::any_cast<bool>(&result);
  return answer && *answer;
}

QCoro::Task<bool> confirm(OverlayHost& host, AppContainer& ref, IosActionDialog::Fields fields,
                          OverlayOptions options) {
  // Overrides the kind the caller passed.
  options.kind = OverlayKind::dialog;
  auto building = host.show(
      [&ref, fields = std::move(fields)](const OverlayHost::Handle& handle) mutable {
        fields.onPrimary = [handle] { handle.close(true); };
        fields.onSecondary = [handle] { handle.close(false); };
        return new IosActionDialog(ref, std::move(fields));
      },
      std::move(options));
  const OverlayResult result = co_await building;
  co_return confirmed(result);
}

}  // namespace qox::app
