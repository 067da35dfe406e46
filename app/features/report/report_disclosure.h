#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

#include "app/views/drawn_text.h"
#include "app/views/painted_control.h"

namespace qox::app {

// One entry of the list of what a report holds: its lead line and the detail under it.
struct ReportItem {
  QString lead;
  QString detail;
};

// The tappable row of the disclosure: its title and an arrow pointing up while open, down while
// closed. Screen readers find one button with its expanded state, nothing inside.
class ReportDisclosureRow : public PaintedControl, public DrawnText {
  Q_OBJECT

 public:
  ReportDisclosureRow(std::function<void()> toggle, QWidget* parent = nullptr);

  void setTitle(const QString& title);
  QString title() const { return _title; }
  void setOpen(bool open);
  bool isOpen() const { return _open; }

  QString accessibleLabel() const override { return _title; }
  QAccessible::State accessibleStates() const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  QStringList cutTexts() const override;

 protected:
  void activate() override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // Where the title stands, before the arrow.
  QRectF _titleBox() const;

  std::function<void()> _toggle;
  QString _title;
  bool _open = false;
};

// The collapsible list of what a report holds and what it never holds: the row, and while open
// the items as bullets (lead in bold, detail below), a divider and the closing item.
class ReportDisclosure : public QWidget {
  Q_OBJECT

 public:
  ReportDisclosure(std::function<void()> toggle, QWidget* parent = nullptr);

  ReportDisclosureRow* row() const { return _row; }
  QWidget* items() const { return _items; }
  // Sets the texts and the open flag; the list is rebuilt only when its texts change.
  void setContent(const QString& title, bool open, const std::vector<ReportItem>& items,
            const ReportItem& closing);

 private:
  ReportDisclosureRow* _row;
  QWidget* _items;
  std::vector<ReportItem> _shownItems;
  QString _shownClosing;
};

}  // namespace qox::app
