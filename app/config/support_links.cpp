/*
 * Turns the support settings fixed at build time into links, using the opener's own check so that
 * a link offered here is one it would accept.
 */
#include "app/config/support_links.h"

#include "app/config/external_opener.h"
#include "qox/app_config_settings.h"

namespace qox::app {

namespace {

std::optional<QUrl> parsed(const char* text) {
  // Strict parsing rejects malformed text that the default mode would repair, such as a stray
  // space.
  const QUrl url(QString::fromUtf8(text), QUrl::StrictMode);
  if (!ExternalOpener::isOpenable(url)) return std::nullopt;
  return url;
}

}  // namespace

QString supportHandle() { return QString::fromUtf8(build::kSupportHandle); }

std::optional<QUrl> telegramUrl() { return parsed(build::kSupportChatUrl); }

std::optional<QUrl> supportBotUrl() { return parsed(build::kSupportBotUrl); }

std::optional<QUrl> channelUrl() { return parsed(build::kChannelUrl); }

}  // namespace qox::app
