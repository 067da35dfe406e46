/*
 * Opens the app's store page by trying the market link first and the web page second, each through
 * the opener the caller passes in. The second try runs both when the first answers false and when
 * it throws a platform exception.
 */
#include "app/update/play_store_page.h"

#include <QDebug>
#include <QString>
#include <QUrlQuery>

#include <exception>
#include <optional>

#include "app/container/debug_line.h"
#include "core/runtime/method_channel.h"

namespace qox::app {
namespace {

QUrl storeLink(const QString& scheme, const QString& host, const QString& path) {
  QUrl url;
  url.setScheme(scheme);
  url.setHost(host);
  url.setPath(path);
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("id"), QString::fromLatin1(kStoreApplicationId));
  url.setQuery(query);
  return url;
}

}  // namespace

QCoro::Task<> openPlayStorePage(StoreLinkOpener opener) {
  std::optional<std::string> failure;
  try {
    auto opening = opener(storeLink(QStringLiteral("market"), QStringLiteral("details"), {}));
    if (co_await opening) co_return;
  } catch (const core::PlatformException& e) {
    failure = e.code();
  }
  if (failure) debugLine("play update: no market handler: " + *failure);
  // Cleared so that a failure of the market link is not reported again as one of the web page.
  failure.reset();
  try {
    auto opening = opener(storeLink(QStringLiteral("https"), QString::fromLatin1(kStoreWebHost),
                                    QStringLiteral("/store/apps/details")));
    co_await opening;
  } catch (const core::PlatformException& e) {
    failure = e.code();
  }
  if (failure) debugLine("play update: store page did not open: " + *failure);
}

}  // namespace qox::app
