#pragma once

#include <QWidget>

namespace qox::app {

class SheetFrame;

// A sheet whose rows carry texts of the app's language: it builds its SheetFrame once shown in
// a window and builds it again when the language changes. It stands in the overlay layer as its
// frame would (at most 632 px wide, as tall as the frame at a width).
class LocalizedSheet : public QWidget {
  Q_OBJECT

 public:
  explicit LocalizedSheet(QWidget* parent = nullptr);

  // Null until first built.
  SheetFrame* frame() const { return _frame; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  // Makes the frame for the view's language now; called again after each change of language.
  virtual SheetFrame* build() = 0;
  // Builds the frame now (subclasses call it at the end of their constructor).
  void rebuild();

  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  SheetFrame* _frame = nullptr;
};

}  // namespace qox::app
