/*
 * Runs a top-level widget through one cycle of create, show and close. createScaled makes the
 * native window, embedChild fills it, and the first close that reaches closeEvent here marks it
 * gone, after which showNormalWindow no longer shows it. Subclasses join in through afterCreate
 * and beforeDestroy at the two ends of that cycle.
 */
#include "runner/base_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QVBoxLayout>
#include <QWindow>

#include "runner/title_bar_theme.h"

namespace qox::runner {

BaseWindow::BaseWindow()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
}

BaseWindow::~BaseWindow() = default;

bool BaseWindow::createScaled(const QString& title, QPoint origin, QSize size) {
  // Once the window is created a further call changes nothing, and neither does a size whose width
  // or height is zero or less.
  if (_created || size.isEmpty()) return false;
  setWindowTitle(title);
  setFixedSize(size);
  move(origin);
  // Makes the native window without showing it.
  const WId native = winId();
  if (!windowHandle()) return false;
  _created = true;
  applyWindowTheme(static_cast<std::uintptr_t>(native));
  return afterCreate();
}

void BaseWindow::embedChild(QWidget* child) {
  if (!child) return;
  _childContent = child;
  child->setParent(this);
  layout()->addWidget(child);
  setFocusProxy(child);
  // Reparenting hides a widget, so the child has to be shown again.
  child->show();
  child->setFocus();
}

void BaseWindow::setQuitWhenDestroyed(bool quit) {
  _quitWhenDestroyed = quit;
  if (quit) QGuiApplication::setQuitOnLastWindowClosed(false);
}

bool BaseWindow::showNormalWindow() {
  const bool wasVisible = isVisible();
  if (!_gone) showNormal();
  return wasVisible;
}

void BaseWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  if (_gone) return;
  // Set before beforeDestroy runs, so that a close arriving from inside it returns above and does
  // not run it twice.
  _gone = true;
  beforeDestroy();
  if (_quitWhenDestroyed) QCoreApplication::quit();
}

// Until the window is created, calling winId() here would make it too early, hence the test of
// _created.
void BaseWindow::changeEvent(QEvent* event) {
  // Follows a change of the user's theme while the program runs.
  if (_created && (event->type() == QEvent::ThemeChange || event->type() == QEvent::PaletteChange))
    applyWindowTheme(static_cast<std::uintptr_t>(winId()));
  QWidget::changeEvent(event);
}

}  // namespace qox::runner
