/*
 * Filters addresses through a static check before handing them to the injected system call, and
 * turns refusals and standard exceptions alike into false.
 */
#include "app/config/external_opener.h"

#include <exception>
#include <utility>

namespace qox::app {

ExternalOpener::ExternalOpener(SystemOpener systemOpener)
    : _systemOpener(std::move(systemOpener)) {}

bool ExternalOpener::isOpenable(const QUrl& uri) {
  return uri.isValid() && uri.scheme() == QLatin1String("https") && !uri.host().isEmpty();
}

bool ExternalOpener::openExternal(const QUrl& uri) const {
  if (!isOpenable(uri) || !_systemOpener) return false;
  try {
    return _systemOpener(uri);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace qox::app
