#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace qox::app {

// The support chat in the Telegram messenger, fixed at build time (QOX_SUPPORT_HANDLE and the
// QOX_SUPPORT_*_URL settings).

// The chat's account name, without the at sign.
QString supportHandle();
// The support chat's address; none when the built-in text does not parse as an https address
// with a host.
std::optional<QUrl> telegramUrl();
std::optional<QUrl> supportBotUrl();
std::optional<QUrl> channelUrl();

}  // namespace qox::app
