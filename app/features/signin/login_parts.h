#pragma once

#include <QLineEdit>
#include <QString>
#include <QValidator>
#include <QWidget>

#include "app/views/painted_control.h"

namespace qox::app {

// A text field in a rounded box on the raised surface, its label in small dimmed letters over
// the text. The box's border takes the primary colour while the field has keyboard focus.
class LoginField : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 64;
  static constexpr double kRadius = 14;

  explicit LoginField(QWidget* parent = nullptr);

  QLineEdit* edit() const { return _edit; }
  const QString& label() const { return _label; }
  // The label also names the field for screen readers.
  void setLabel(const QString& label);
  bool highlighted() const { return _edit->hasFocus(); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QLineEdit* _edit;
  QString _label;
};

// Keeps only the ASCII digits of a text, at most `limit` of them.
QString digitsOnly(const QString& text, int limit);

// A field's validator that keeps only the ASCII digits of whatever is typed or pasted, at most
// `limit` of them.
class DigitsValidator : public QValidator {
  Q_OBJECT

 public:
  DigitsValidator(int limit, QObject* parent = nullptr) : QValidator(parent), _limit(limit) {}
  State validate(QString& input, int& position) const override;

 private:
  int _limit;
};

// The consent row: a check box and the consent sentence beside it. A tap anywhere on the row
// toggles it; screen readers find one check box named by the sentence.
class ConsentRow : public PaintedControl {
  Q_OBJECT

 public:
  static constexpr int kBox = 22;
  static constexpr int kGap = 12;

  explicit ConsentRow(QWidget* parent = nullptr);

  bool checked() const { return _checked; }
  void setChecked(bool checked);
  const QString& text() const { return _text; }
  void setText(const QString& text);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

  QAccessible::Role accessibleRole() const override { return QAccessible::CheckBox; }
  QString accessibleLabel() const override { return _text; }
  QAccessible::State accessibleStates() const override;

 signals:
  // The user ticked or unticked the box.
  void toggled(bool checked);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void activate() override;

 private:
  QRectF _textRect(int width) const;

  bool _checked = false;
  QString _text;
};

// A compact link in the secondary colour, underlined, 44 px high: a tap target as tall as the
// app's others although it looks like text.
class InlineLink : public PaintedControl {
  Q_OBJECT

 public:
  static constexpr int kHeight = 44;

  explicit InlineLink(QWidget* parent = nullptr);

  const QString& text() const { return _text; }
  void setText(const QString& text);

  QSize sizeHint() const override;
  QAccessible::Role accessibleRole() const override { return QAccessible::Link; }
  QString accessibleLabel() const override { return _text; }

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void activate() override { emit clicked(); }

 private:
  QString _text;
};

}  // namespace qox::app
