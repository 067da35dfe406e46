#pragma once

#include <QString>
#include <QWidget>

namespace qox::app {

class StyledLabel;

// A boxed line under the report's field: the outcome of a send. An error note has a reddish
// border and text, a plain one a dark border and light text.
class ReportNote : public QWidget {
  Q_OBJECT

 public:
  explicit ReportNote(QWidget* parent = nullptr);

  void setNote(const QString& text, bool error);
  QString text() const;
  bool error() const { return _error; }
  QColor borderColor() const;
  QColor textColor() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  StyledLabel* _label;
  bool _error = false;
};

}  // namespace qox::app
