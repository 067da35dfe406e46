#pragma once

#include <QLineEdit>
#include <QWidget>

namespace qox::app {

// The access-key field: a rounded box on the raised surface holding a one-line edit whose text
// is hidden behind "•" characters (it cannot be copied out), at most 8192 characters, with a
// dimmed hint while empty. Its border takes the primary colour while it has keyboard focus and
// a warm error tint while it shows an error.
class KeyField : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxLength = 8192;
  static constexpr double kRadius = 14;

  explicit KeyField(QWidget* parent = nullptr);

  QLineEdit* edit() const { return _edit; }
  bool errorShown() const { return _error; }
  void setErrorShown(bool error);
  // The field's height: 52 px in a compact window, 54 px otherwise.
  void setCompact(bool compact);
  // The border colour now.
  QColor borderColor() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLineEdit* _edit;
  bool _error = false;
};

}  // namespace qox::app
