/*
 * Shows the stored access key in a bordered box and copies it on request. Two flows write the
 * card's state: the subscription to the manifest URL sets the text and the load failure, and the
 * copy coroutine sets the progress, the failure and the last copied text. Both end in _apply,
 * which derives what the widgets show from those fields, so no handler needs to adjust a widget by
 * itself. The button holds no copy logic: it paints what present() gave it and calls back into the
 * card when activated.
 */
#include "app/features/menu/ios_access_key_card.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <utility>

#include "app/features/menu/import_key.h"
#include "app/features/menu/ios_key_preview.h"
#include "app/l10n/app_localizations.h"
#include "app/subscription/subscription_entries.h"
#include "app/theme/qox_theme.h"
#include "app/views/clipboard.h"
#include "app/views/live_region.h"
#include "app/views/localizations_of.h"
#include "app/views/svg_images.h"

namespace qox::app {

namespace {

constexpr double kIconSize = 22;
constexpr double kRadius = 14;

// The bordered box around the caption, the preview and the button.
class AccessKeyField final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    const QoxTheme& theme = qoxTheme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(theme.colorScheme.outline, 1));
    painter.setBrush(theme.colorScheme.surfaceContainerHighest);
    // A 1 px pen is centred on its path, so the half-pixel inset keeps the whole outline inside
    // the widget and crisp on the straight edges.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
  }
};

}  // namespace

// --- The copy button. ---

AccessKeyCopyButton::AccessKeyCopyButton(std::function<void()> onTap, QWidget* parent)
    : PaintedControl(parent), _onTap(std::move(onTap)) {
  setObjectName(QString::fromLatin1(kKey));
  setFixedSize(kSize, kSize);
}

void AccessKeyCopyButton::present(const QString& label, bool copied) {
  // The card calls this on each _apply, often with the same label. The comparison keeps screen
  // readers from being told of a new name when nothing was renamed.
  const bool renamed = label != _label;
  _label = label;
  _copied = copied;
  setToolTip(label);
  if (renamed) {
    QAccessibleEvent changed(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
  }
  update();
}

void AccessKeyCopyButton::activate() {
  if (isEnabled() && _onTap) _onTap();
}

void AccessKeyCopyButton::paintEvent(QPaintEvent*) {
  const QoxTheme& theme = qoxTheme();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = rect();
  if (isEnabled() && hovered()) {
    QColor shade = theme.colorScheme.onSurface;
    shade.setAlphaF(0.06f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(shade);
    painter.drawEllipse(box.adjusted(2, 2, -2, -2));
  }
  // The disabled colour wins over the copied one, so a check mark is greyed while another copy of
  // the same key runs.
  const QColor color = !isEnabled() ? theme.colorScheme.onSurfaceDisabled()
                       : _copied    ? theme.colorScheme.secondary
                                    : theme.colorScheme.onSurface;
  const QoxIcon icon = _copied ? QoxIcon::checkmark : QoxIcon::copy;
  painter.drawPixmap(QPointF((width() - kIconSize) / 2, (height() - kIconSize) / 2),
                     iconPixmap(icon, kIconSize, devicePixelRatioF(), color));
  focusRing().paint(painter, box, kSize / 2.0);
}

// --- The card. ---

IosAccessKeyCard::IosAccessKeyCard(AppContainer& ref, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ios-access-key-card"));
  const QoxColorScheme& colors = qoxTheme().colorScheme;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 6);
  column->setSpacing(6);

  _loadError = new StyledLabel(qoxTextStyle(13, {.color = colors.error}), this);
  _loadError->setObjectName(QStringLiteral("ios-access-key-load-error"));
  _loadError->setWordWrap(true);
  column->addWidget(_loadError);

  _field = new AccessKeyField(this);
  _field->setObjectName(QString::fromLatin1(kFieldKey));
  auto* row = new QHBoxLayout(_field);
  row->setContentsMargins(14, 8, 6, 8);
  row->setSpacing(8);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  _caption = new LiveRegion(qoxTextStyle(12, {.color = colors.onSurfaceMuted()}), _field);
  _caption->setObjectName(QStringLiteral("ios-access-key-caption"));
  _caption->setWordWrap(false);
  _preview = new IosKeyPreview(QString(), qoxTextStyle(16), _field);
  texts->addWidget(_caption);
  texts->addWidget(_preview);
  row->addLayout(texts, 1);
  _button = new AccessKeyCopyButton(
      [this] {
        // The text goes in by value, so the coroutine holds its own string even if the stored URL
        // changes and replaces _text during the wait.
        if (_text) _copy(*_text);
      },
      _field);
  row->addWidget(_button, 0, Qt::AlignVCenter);
  column->addWidget(_field);

  _copyError = new LiveRegion(qoxTextStyle(13, {.color = colors.error}), this);
  _copyError->setObjectName(QStringLiteral("ios-access-key-copy-error"));
  column->addWidget(_copyError);
  // Given more height than it needs, the card keeps its parts together at the top.
  column->addStretch(1);

  // Subscribed last, because the callback runs _apply, which uses the labels, the field, the
  // preview and the button made above.
  _url = manifestUrlProvider(ref).listen(
      [this](const AsyncValue<std::optional<QUrl>>& url) {
        std::optional<QString> text;
        // Two levels can be empty: no value has arrived, or a value arrived that says no URL is
        // stored. Both leave the card without a text; only _urlFailed tells a failure apart.
        if (url.value() && *url.value()) text = _importKey(**url.value());
        _urlFailed = url.hasError();
        _text = std::move(text);
        _apply();
      },
      true);
}

// The callback captures this card, so it must not fire once destruction has begun.
IosAccessKeyCard::~IosAccessKeyCard() { _url.cancel(); }

// Copied is a comparison and not a flag: a new key ends it without a reset. The test of _text
// matters because two empty optionals compare equal, which would report "copied" with no key at
// all.
bool IosAccessKeyCard::copied() const { return _text && _copiedText == _text; }

QString IosAccessKeyCard::buttonLabel() const {
  const AppLocalizations& l = localizationsOf(*this);
  if (copied()) return l.pick("Copied", "Скопировано");
  if (_copyFailed) return l.pick("Copy again", "Скопировать снова");
  return l.pick("Copy", "Скопировать");
}

// Brings the widgets in line with the current fields. It can be repeated at will, and it picks the
// strings anew each time, which is why a language change needs nothing more than this call. Run it
// after changing the text, the URL failure or the copy state.
void IosAccessKeyCard::_apply() {
  const AppLocalizations& l = localizationsOf(*this);
  const QoxColorScheme& colors = qoxTheme().colorScheme;
  const bool withText = _text.has_value();
  _loadError->setText(l.pick("Could not load the key", "Не удалось загрузить ключ"));
  // A load failure is shown only when there is no key to show; an error that comes with a usable
  // value stays hidden.
  _loadError->setVisible(!withText && _urlFailed);
  _field->setVisible(withText);
  if (withText) _preview->setText(*_text);
  const bool isCopied = copied();
  _caption->setTextStyle(
      qoxTextStyle(12, {.color = isCopied ? colors.secondary : colors.onSurfaceMuted()}));
  _caption->setMessage(isCopied ? buttonLabel() : l.pick("Access key", "Ключ доступа"));
  _button->present(buttonLabel(), isCopied);
  _button->setEnabled(!_copying);
  _copyError->setMessage(
      _copyFailed ? l.pick("Could not copy the key", "Не удалось скопировать ключ") : QString());
  _copyError->setVisible(withText && _copyFailed);
}

QCoro::Task<> IosAccessKeyCard::_copy(QString text) {
  // One copy at a time. The flag is set before the first suspension, so a second activation during
  // the wait ends here.
  if (_copying) co_return;
  _copying = true;
  _copyFailed = false;
  _apply();
  // The card can be destroyed while the clipboard call is pending. After the wait no member may be
  // touched until this pointer has been checked; text and done live in the coroutine frame and
  // stay valid.
  QPointer<IosAccessKeyCard> self(this);
  bool done = false;
  try {
    auto copying = Clipboard::current().setText(text);
    done = co_await copying;
  } catch (...) {
    // An exception is treated like a result of false, so both lead to the same failure message and
    // nothing escapes to a caller that does not await.
    done = false;
  }
  if (!self) co_return;
  if (done) {
    // Remembers what was really copied, not the current _text. If the key changed during the wait,
    // copied() stays false and the button offers "Copy" for the new key.
    _copiedText = text;
  } else {
    // Forgets an earlier success, since copied() is asked first in buttonLabel and would otherwise
    // hide "Copy again" after a failed second copy.
    _copiedText.reset();
    _copyFailed = true;
  }
  _copying = false;
  _apply();
}

void IosAccessKeyCard::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LocaleChange) _apply();
  QWidget::changeEvent(event);
}

}  // namespace qox::app
