/*
 * Lets Qt's accessibility layer read self-drawn widgets through the AccessibleControl and
 * AccessibleScope mixins. Their constructors install a factory, which wraps a widget in the
 * interface that fits its mixin. The interfaces store no copies but ask the mixin on each query,
 * so answers follow the widget's current state. adoptAccessibleInterface() replaces an interface
 * that Qt made without the mixin.
 */
#include "app/views/accessible_control.h"

#include <QAccessibleWidget>
#include <QWidget>

namespace qox::app {

namespace {

class ControlInterface final : public QAccessibleWidget {
 public:
  ControlInterface(QWidget* widget, AccessibleControl& control)
      : QAccessibleWidget(widget, control.accessibleRole()), _control(control) {}

  QAccessible::Role role() const override { return _control.accessibleRole(); }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return _control.accessibleLabel();
    if (t == QAccessible::Description) return widget()->accessibleDescription();
    if (t == QAccessible::Value) return _control.accessibleValue();
    return {};
  }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    // Focus, enabled and similar flags stay as Qt reports them; the control decides just the ones
    // copied here. `collapsed` is derived: expandable but not expanded sets it, not expandable
    // leaves it off.
    const QAccessible::State own = _control.accessibleStates();
    s.checkable = own.checkable;
    s.checked = own.checked;
    s.expandable = own.expandable;
    s.expanded = own.expanded;
    s.collapsed = own.expandable && !own.expanded;
    s.selectable = own.selectable;
    s.selected = own.selected;
    return s;
  }

  QRect rect() const override {
    // A null box means the whole widget. Otherwise the box is in widget coordinates and is moved
    // to the screen, as Qt expects of rect().
    const QRect box = _control.accessibleBox();
    if (box.isNull()) return QAccessibleWidget::rect();
    return QRect(widget()->mapToGlobal(box.topLeft()), box.size());
  }

  // A control is a leaf: child widgets inside it are not exposed. A scope keeps the children
  // QAccessibleWidget finds.
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }

  QStringList actionNames() const override {
    if (!widget()->isEnabled()) return {};
    return {pressAction()};
  }
  void doAction(const QString& action) override {
    if (action == pressAction() && widget()->isEnabled()) _control.accessiblePress();
  }

 private:
  AccessibleControl& _control;
};

class ScopeInterface final : public QAccessibleWidget {
 public:
  ScopeInterface(QWidget* widget, AccessibleScope& scope)
      : QAccessibleWidget(widget, scope.accessibleRole()), _scope(scope) {}

  QAccessible::Role role() const override { return _scope.accessibleRole(); }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return _scope.accessibleLabel();
    return QAccessibleWidget::text(t);
  }

 private:
  AccessibleScope& _scope;
};

QAccessibleInterface* controlFactory(const QString&, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (!widget) return nullptr;
  // The mixins are not QObjects, so a dynamic_cast is needed to cross over to them. A widget with
  // both counts as a control.
  if (auto* control = dynamic_cast<AccessibleControl*>(object)) {
    return new ControlInterface(widget, *control);
  }
  if (auto* scope = dynamic_cast<AccessibleScope*>(object))
    return new ScopeInterface(widget, *scope);
  return nullptr;
}

void installFactory() {
  // The static's initialiser runs once, however many controls and scopes are constructed.
  static const bool installed = [] {
    QAccessible::installFactory(controlFactory);
    return true;
  }();
  (void)installed;
}

}  // namespace

// Qt caches one interface per object, so a generic one made before the mixin was in place would
// stay. Deleting it makes the next query go through the factory again; a fitting one is kept.
void adoptAccessibleInterface(QWidget& self) {
  QAccessibleInterface* made = QAccessible::queryAccessibleInterface(&self);
  if (made && !dynamic_cast<ControlInterface*>(made) && !dynamic_cast<ScopeInterface*>(made)) {
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
  }
}

AccessibleControl::AccessibleControl() { installFactory(); }

AccessibleScope::AccessibleScope() { installFactory(); }

}  // namespace qox::app
