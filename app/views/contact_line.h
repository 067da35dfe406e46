#pragma once

#include <QString>
#include <QWidget>

#include <memory>

#include "app/views/accessible_control.h"

class QTextDocument;

namespace qox::app {

// The one-line support hint: a small, dimmed paragraph of the lead text, a space, a 14 px
// Telegram mark centred on the line, and the support chat's handle after an at sign in the
// main text colour. It wraps at its width, is text only and takes no tap; it is read as its
// text.
class ContactLine : public QWidget, public AccessibleControl {
  Q_OBJECT

 public:
  static constexpr double kMarkSize = 14;

  ContactLine(const QString& leadText, Qt::Alignment alignment, QWidget* parent = nullptr);
  ~ContactLine() override;

  void setLeadText(const QString& leadText);
  // "@" followed by the handle.
  QString handleText() const;
  // The whole line as a screen reader reads it.
  QString plainText() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

  QAccessible::Role accessibleRole() const override { return QAccessible::StaticText; }
  QString accessibleLabel() const override { return plainText(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void _rebuild();

  QString _leadText;
  Qt::Alignment _alignment;
  std::unique_ptr<QTextDocument> _document;
};

}  // namespace qox::app
