#pragma once

#include <QString>
#include <QWidget>

#include <optional>

#include <qcoro/qcorotask.h>

#include "app/views/painted_control.h"
#include "core/runtime/subscription.h"

namespace qox::app {

class AppContainer;
class IosKeyPreview;
class LiveRegion;
class StyledLabel;

// The key card's copy button: a 44 x 44 px icon button, two stacked pages, or a check mark
// once the key was copied; its label is its tooltip and its name for screen readers.
class AccessKeyCopyButton : public PaintedControl {
  Q_OBJECT

 public:
  static constexpr const char* kKey = "ios-access-key-copy";
  static constexpr int kSize = 44;

  AccessKeyCopyButton(std::function<void()> onTap, QWidget* parent = nullptr);

  void present(const QString& label, bool copied);
  bool copied() const { return _copied; }

  QSize sizeHint() const override { return QSize(kSize, kSize); }
  QString accessibleLabel() const override { return _label; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void activate() override;

 private:
  std::function<void()> _onTap;
  QString _label;
  bool _copied = false;
};

// The stored access key with a copy button. It follows the stored manifest URL by itself and
// shows its short form (_importKey): a bordered box ("ios-access-key-field") with the caption
// "Access key" ("Copied" once copied, read out as it changes) over the masked one-line preview,
// and the copy button beside them, disabled while a copy runs. A failed copy adds the line
// "Could not copy the key" under the box and turns the button into "Copy again". "Copied" stays
// until the key changes. Without a key it shows nothing, or "Could not load the key" when the
// stored URL could not be read.
class IosAccessKeyCard : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kFieldKey = "ios-access-key-field";

  explicit IosAccessKeyCard(AppContainer& ref, QWidget* parent = nullptr);
  ~IosAccessKeyCard() override;

  // The key text shown; none without a stored URL.
  const std::optional<QString>& text() const { return _text; }
  bool copied() const;
  bool copying() const { return _copying; }
  bool copyFailed() const { return _copyFailed; }
  // "Copied", "Copy again" or "Copy".
  QString buttonLabel() const;

  QWidget* field() const { return _field; }
  LiveRegion* caption() const { return _caption; }
  IosKeyPreview* preview() const { return _preview; }
  AccessKeyCopyButton* copyButton() const { return _button; }
  LiveRegion* copyError() const { return _copyError; }
  StyledLabel* loadError() const { return _loadError; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void _apply();
  // Started without an awaiter; it catches at its top.
  QCoro::Task<> _copy(QString text);

  core::Subscription _url;
  std::optional<QString> _text;
  bool _urlFailed = false;
  std::optional<QString> _copiedText;
  bool _copying = false;
  bool _copyFailed = false;

  StyledLabel* _loadError;
  QWidget* _field;
  LiveRegion* _caption;
  IosKeyPreview* _preview;
  AccessKeyCopyButton* _button;
  LiveRegion* _copyError;
};

}  // namespace qox::app
