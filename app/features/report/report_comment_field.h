#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <QWidget>

class QLabel;

namespace qox::app {

class StyledLabel;

// The report's comment: a multi-line field three to six lines tall (it scrolls beyond), holding
// at most 1000 UTF-16 units, with the count shown under it. Typing or pasting past the limit
// keeps only what fits of the new text, and never keeps half of a surrogate pair.
class ReportCommentField : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxLength = 1000;

  explicit ReportCommentField(QWidget* parent = nullptr);

  QPlainTextEdit* editor() const { return _editor; }
  QString text() const { return _editor->toPlainText(); }
  void clear() { _editor->clear(); }
  void setHint(const QString& hint);
  void setReadOnly(bool readOnly);
  // "N/1000".
  QString counterText() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _onContentsChange(int position, int removed, int added);
  void _fitHeight();

  QPlainTextEdit* _editor;
  StyledLabel* _counter;
  bool _trimming = false;
};

}  // namespace qox::app
