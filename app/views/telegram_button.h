#pragma once

#include <QString>
#include <QUrl>

#include <optional>

#include "app/views/accessible_control.h"
#include "app/views/qox_button.h"

namespace qox::app {

class ExternalOpener;

// The outlined link button to the support chat: at least 52 px high, the Telegram mark at
// 32 px at the start, the label centred in the rest of the width (dimmed when disabled) and an
// empty space of the mark's size at the end. Enabled only with a link; a tap opens it outside
// the app. Read as a link with the label and the enabled state.
class TelegramButton : public QoxButton, public AccessibleControl {
  Q_OBJECT

 public:
  static constexpr double kMarkSize = 32;
  static constexpr int kMinimumHeight = 52;

  TelegramButton(const QString& label, std::optional<QUrl> uri, const ExternalOpener& opener,
                 QWidget* parent = nullptr);

  const std::optional<QUrl>& uri() const { return _uri; }
  void setLabel(const QString& label);

  QAccessible::Role accessibleRole() const override { return QAccessible::Link; }
  QString accessibleLabel() const override { return text(); }
  bool accessiblePress() override;

 private:
  void _open();

  std::optional<QUrl> _uri;
  const ExternalOpener& _opener;
};

}  // namespace qox::app
