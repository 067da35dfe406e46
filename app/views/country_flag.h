#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>
#include <QWidget>

namespace qox::app {

// The small flag of a country code: a 27 x 18 px box with rounded corners and a faint outline,
// its content clipped to it. A code of two characters (white space around it dropped, any case)
// whose country has a bundled flag shows that flag, its 4:3 image scaled to cover the box and
// centred; any other code shows a dimmed "◎" in the middle. Decoration only: the views that
// show it say the country's name.
class CountryFlagBox : public QWidget {
  Q_OBJECT

 public:
  static constexpr QSize kSize{27, 18};

  explicit CountryFlagBox(const QString& code, QWidget* parent = nullptr);

  const QString& code() const { return _code; }
  void setCode(const QString& code);
  // Whether the box shows a flag (else the fallback mark).
  bool showsFlag() const;

  // The bundled flag of a code drawn to cover a box of the given logical size at the pixel
  // ratio, made once per code, size and ratio; a null pixmap when the code has no flag.
  static QPixmap flagPixmap(const QString& code, QSize size, qreal devicePixelRatio);
  // The resource of the code's flag (":/qox/flags/de.svg"), or empty when it has none.
  static QString flagResource(const QString& code);

  QSize sizeHint() const override { return kSize; }
  QSize minimumSizeHint() const override { return kSize; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString _code;
};

}  // namespace qox::app
