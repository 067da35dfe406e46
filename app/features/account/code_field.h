#pragma once

#include <QLineEdit>
#include <QString>
#include <QWidget>

namespace qox::app {

class StyledLabel;

// The e-mail code's text field: a small caption over a filled field that takes digits only, at
// most six, in 18 px text, with a border in the primary colour while it has the focus. Screen
// readers read the field by the caption. Disabled, it is dimmed and takes no input.
class CodeField : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxLength = 6;

  CodeField(const QString& label, QWidget* parent = nullptr);

  QLineEdit* edit() const { return _edit; }
  StyledLabel* caption() const { return _caption; }
  QString text() const { return _edit->text(); }
  void setText(const QString& text);

 signals:
  void textEdited(const QString& text);

 private:
  StyledLabel* _caption;
  QLineEdit* _edit;
};

}  // namespace qox::app
