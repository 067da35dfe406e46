/*
 * Sets up a link button whose enabled state is fixed at construction by whether a link is present.
 * Pointer clicks and accessiblePress both go through the clicked signal to _open.
 */
#include "app/views/telegram_button.h"

#include <utility>

#include "app/config/external_opener.h"
#include "app/views/telegram_mark.h"

namespace qox::app {

TelegramButton::TelegramButton(const QString& label, std::optional<QUrl> uri,
                               const ExternalOpener& opener, QWidget* parent)
    : QoxButton(ButtonKind::outlined, label, parent), _uri(std::move(uri)), _opener(opener) {
  setObjectName(QStringLiteral("telegram-button"));
  setMinimumHeightHint(kMinimumHeight);
  setLeading(QSizeF(kMarkSize, kMarkSize), &TelegramMark::paint, true);
  setEnabled(_uri.has_value());
  connect(this, &QAbstractButton::clicked, this, [this] { _open(); });
  adoptAccessibleInterface(*this);
}

void TelegramButton::setLabel(const QString& label) {
  setText(label);
  updateGeometry();
}

bool TelegramButton::accessiblePress() {
  // click() does nothing on a disabled button, so this check is what reports the refusal to the
  // caller.
  if (!isEnabled()) return false;
  click();
  return true;
}

void TelegramButton::_open() {
  if (_uri) _opener.openExternal(*_uri);
}

}  // namespace qox::app
