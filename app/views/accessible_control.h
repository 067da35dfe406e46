#pragma once

#include <QAccessible>
#include <QRect>
#include <QString>

class QWidget;

namespace qox::app {

// What a widget that paints its own control tells assistive technology. Such a widget is one
// accessible node without children (its painted parts are not read out separately): its role,
// its name, its states and one press action. The widget must be a QWidget; the app's
// accessibility factory, installed when the first such control is made, finds it through this
// interface.
class AccessibleControl {
 public:
  virtual ~AccessibleControl() = default;

  virtual QAccessible::Role accessibleRole() const { return QAccessible::Button; }
  virtual QString accessibleLabel() const = 0;
  // The control's current value as read out (a progress as "40%"); empty when it has none.
  virtual QString accessibleValue() const { return {}; }
  // Checkable, checked, expandable, expanded and the like; focus and the disabled state are
  // added from the widget itself.
  virtual QAccessible::State accessibleStates() const { return {}; }
  // The control's press action; false when it has none.
  virtual bool accessiblePress() { return false; }
  // The part of the widget that is the control, in its coordinates; a null rectangle for the
  // whole widget.
  virtual QRect accessibleBox() const { return {}; }

 protected:
  AccessibleControl();
};

// A widget that is one named node over its own children for screen readers (a dialog, a sheet's
// panel): its role and its label, its children read as usual. The widget must be a QWidget.
class AccessibleScope {
 public:
  virtual ~AccessibleScope() = default;

  virtual QAccessible::Role accessibleRole() const { return QAccessible::Dialog; }
  virtual QString accessibleLabel() const = 0;

 protected:
  AccessibleScope();
};

// Called by an AccessibleControl or AccessibleScope at the end of its constructor: an interface
// Qt made for the widget while it was still being built (a base class announcing a change) is
// dropped, so the next query finds the control.
void adoptAccessibleInterface(QWidget& self);

}  // namespace qox::app
