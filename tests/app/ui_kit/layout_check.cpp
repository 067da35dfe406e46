#include "tests/app/ui_kit/layout_check.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QFontMetricsF>
#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <utility>
#include <vector>

#include "app/shell/qox_app.h"
#include "app/views/drawn_text.h"
#include "app/views/styled_label.h"
#include "tests/app/ui_kit/screen_test.h"

namespace qox::app::testing {
namespace {

// The last few names on the way from the root to the view: enough to find it.
QString pathOf(const QWidget& view, const QWidget& root) {
  QStringList parts;
  for (const QWidget* w = &view; w; w = w->parentWidget()) {
    parts.prepend(w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                            : w->objectName());
    if (w == &root) break;
  }
  while (parts.size() > 4) parts.removeFirst();
  return parts.join(QLatin1Char('/'));
}

// A label drawn in a fully transparent colour is there for screen readers only.
bool silent(const QLabel& label) {
  if (const auto* styled = qobject_cast<const StyledLabel*>(&label)) {
    return styled->textStyle().color.alpha() == 0;
  }
  return label.palette().color(label.foregroundRole()).alpha() == 0;
}

// The text the view shows, when it is a view that shows one.
QString textOf(const QWidget& view) {
  if (const auto* label = qobject_cast<const QLabel*>(&view)) {
    return silent(*label) ? QString() : label->text();
  }
  if (const auto* button = qobject_cast<const QAbstractButton*>(&view)) return button->text();
  if (dynamic_cast<const DrawnText*>(&view)) {
    // A painted view always shows something; what screen readers read names it best.
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(const_cast<QWidget*>(&view));
    const QString name = read ? read->text(QAccessible::Name) : QString();
    return name.isEmpty() ? QString::fromLatin1(view.metaObject()->className()) : name;
  }
  return {};
}

// The texts of the view that do not show whole in its own box.
QStringList cutTextsOf(const QWidget& view) {
  if (const auto* drawn = dynamic_cast<const DrawnText*>(&view)) {
    if (const auto* label = qobject_cast<const QLabel*>(&view); label && silent(*label)) return {};
    return drawn->cutTexts();
  }
  if (const auto* label = qobject_cast<const QLabel*>(&view)) {
    if (label->text().isEmpty() || silent(*label)) return {};
    const QRect area = label->contentsRect();
    const QFontMetricsF metrics(label->font());
    const int flags = label->wordWrap() ? Qt::TextWordWrap : Qt::TextSingleLine;
    const QRectF needed =
        metrics.boundingRect(QRectF(0, 0, area.width(), 1e6), flags, label->text());
    if (needed.width() > area.width() + 0.5 || needed.height() > area.height() + 0.5) {
      return {label->text()};
    }
    return {};
  }
  if (const auto* button = qobject_cast<const QAbstractButton*>(&view)) {
    if (button->text().isEmpty()) return {};
    const QSizeF needed = QFontMetricsF(button->font()).size(Qt::TextSingleLine, button->text());
    if (needed.width() > button->width() || needed.height() > button->height()) {
      return {button->text()};
    }
  }
  return {};
}

bool isScrollViewport(const QWidget& view) {
  const auto* area = qobject_cast<const QAbstractScrollArea*>(view.parentWidget());
  return area && area->viewport() == &view;
}

// Where the view's text stands in it: a label's lines as its alignment places them in its
// box (a centred line in a wide label leaves the label's sides empty), any other view's box.
QRect textBox(const QWidget& view) {
  const auto* label = qobject_cast<const QLabel*>(&view);
  if (!label) return view.rect();
  const QRect area = label->contentsRect();
  const int flags = label->wordWrap() ? Qt::TextWordWrap : Qt::TextSingleLine;
  QSize needed = QFontMetricsF(label->font())
                     .boundingRect(QRectF(0, 0, area.width(), 1e6), flags, label->text())
                     .size()
                     .toSize();
  if (const auto* styled = qobject_cast<const StyledLabel*>(label)) {
    needed.setHeight(std::min(needed.height(), styled->heightForWidth(area.width())));
  }
  needed = needed.boundedTo(area.size());
  return QStyle::alignedRect(label->layoutDirection(), label->alignment(), needed, area);
}

// The first ancestor up to the root that cuts off part of the view's text. A scrolling area's
// viewport only counts for the sides: above and below, its column scrolls, and only the part
// scrolled into view is checked against the ancestors further up.
const QWidget* clippingAncestor(const QWidget& view, const QWidget& root) {
  const QWidget* from = &view;
  QRect box = textBox(view);
  for (const QWidget* ancestor = view.parentWidget(); ancestor;
       ancestor = ancestor->parentWidget()) {
    box.moveTopLeft(from->mapTo(ancestor, box.topLeft()));
    from = ancestor;
    const QRect room = ancestor->rect();
    if (isScrollViewport(*ancestor)) {
      if (box.left() < room.left() || box.right() > room.right()) return ancestor;
      box = box.intersected(room);
      if (box.isEmpty()) return nullptr;
    } else if (!room.contains(box)) {
      return ancestor;
    }
    if (ancestor == &root) break;
  }
  return nullptr;
}

// A view of the same layout whose box overlaps this one.
const QWidget* overlappingNeighbour(const QWidget& view) {
  const QWidget* parent = view.parentWidget();
  const QLayout* layout = parent ? parent->layout() : nullptr;
  if (!layout || layout->indexOf(const_cast<QWidget*>(&view)) < 0) return nullptr;
  for (const QObject* child : parent->children()) {
    const auto* other = qobject_cast<const QWidget*>(child);
    if (!other || other == &view || !other->isVisible() || other->isWindow()) continue;
    if (layout->indexOf(const_cast<QWidget*>(other)) < 0) continue;
    if (other->geometry().intersects(view.geometry())) return other;
  }
  return nullptr;
}

bool shown(const QWidget& view, const QWidget& root) {
  return view.isVisible() && view.window() == root.window() &&
         (&view == &root || root.isAncestorOf(&view));
}

// The scrolling page, sheet or dialog the bar belongs to; none for a text field's bar, which
// scrolls the text typed into it.
const QScrollArea* scrollsAPage(const QScrollBar& bar) {
  const QWidget* owner = bar.parentWidget();
  while (owner && !qobject_cast<const QAbstractScrollArea*>(owner)) owner = owner->parentWidget();
  return qobject_cast<const QScrollArea*>(owner);
}

}  // namespace

QStringList layoutFaults(const QWidget& root) {
  QStringList faults;
  auto views = root.findChildren<QWidget*>();
  views.prepend(const_cast<QWidget*>(&root));
  for (const QWidget* view : views) {
    if (!shown(*view, root)) continue;
    // Inside a text field or a scrolling area's bars the toolkit lays out its own parts.
    if (qobject_cast<const QAbstractScrollArea*>(view->parentWidget()) && !isScrollViewport(*view))
      continue;
    const QString where = pathOf(*view, root);
    for (const QString& text : cutTextsOf(*view)) {
      faults.append(QStringLiteral("%1: cut in its own %2x%3 box: %4")
                        .arg(where)
                        .arg(view->width())
                        .arg(view->height())
                        .arg(text));
    }
    const QString text = textOf(*view);
    // A layout holds what it must at its least (a scrolling area in it may shrink); a view of
    // text without one, such as a label, needs its height for its width. Views that place
    // their parts themselves (a sheet's panel) answer what they would like, not what they need.
    const QLayout* layout = view->layout();
    if (view->hasHeightForWidth() && view != &root && !isScrollViewport(*view) &&
        (layout || !text.isEmpty())) {
      const int needed = layout ? layout->totalMinimumHeightForWidth(view->width())
                                : view->heightForWidth(view->width());
      if (needed > view->height()) {
        faults.append(QStringLiteral("%1: squeezed: needs %2 px for its width %3, has %4 px")
                          .arg(where)
                          .arg(needed)
                          .arg(view->width())
                          .arg(view->height()));
      }
    }
    if (text.isEmpty()) continue;
    if (const QWidget* clipper = clippingAncestor(*view, root)) {
      faults.append(
          QStringLiteral("%1: clipped by %2: %3").arg(where, pathOf(*clipper, root), text));
    }
    if (const QWidget* other = overlappingNeighbour(*view)) {
      faults.append(
          QStringLiteral("%1: overlapped by %2: %3").arg(where, pathOf(*other, root), text));
    }
  }
  return faults;
}

QStringList shownScrollBars(const QWidget& root) {
  QStringList bars;
  for (const QScrollBar* bar : root.findChildren<QScrollBar*>()) {
    if (bar->orientation() != Qt::Vertical || !shown(*bar, root)) continue;
    if (const QWidget* page = scrollsAPage(*bar)) bars.append(pathOf(*page, root));
  }
  return bars;
}

::testing::AssertionResult showsEveryTextWhole(const QWidget& root, bool scrollBarsAllowed) {
  QStringList problems = layoutFaults(root);
  if (!scrollBarsAllowed) {
    for (const QString& bar : shownScrollBars(root)) {
      problems.append(QStringLiteral("%1: shows a scroll bar").arg(bar));
    }
  }
  if (problems.isEmpty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << problems.join(QLatin1Char('\n')).toStdString();
}

std::vector<QSize> checkedSizes() { return {QoxApp::kMinimumSize, kDefaultWindow, {960, 840}}; }

void expectWholeAtEverySize(QWidget& window, const QString& name, const QString& language,
                            const std::function<void(QSize)>& resize, bool scrollsAtDefault) {
  {
    // First as it stands, before a new size lays everything out again: a view that did not
    // follow a change of its content shows here.
    const QSize size = window.size();
    SCOPED_TRACE((name + QStringLiteral(" in %1 as shown at %2x%3")
                             .arg(language)
                             .arg(size.width())
                             .arg(size.height()))
                     .toStdString());
    EXPECT_TRUE(showsEveryTextWhole(window, scrollsAtDefault || size != kDefaultWindow));
  }
  for (const QSize size : checkedSizes()) {
    resize(size);
    SCOPED_TRACE(
        (name +
         QStringLiteral(" in %1 at %2x%3").arg(language).arg(size.width()).arg(size.height()))
            .toStdString());
    EXPECT_TRUE(showsEveryTextWhole(window, scrollsAtDefault || size != kDefaultWindow));
    saveScreenshot(window, name, language);
    // What stands under the fold, scrolled to: <name>-end-<language>-<w>x<h>.png.
    std::vector<std::pair<QScrollBar*, int>> scrolled;
    for (QScrollBar* bar : window.findChildren<QScrollBar*>()) {
      if (bar->orientation() != Qt::Vertical || !shown(*bar, window) ||
          bar->value() == bar->maximum() || !scrollsAPage(*bar)) {
        continue;
      }
      scrolled.emplace_back(bar, bar->value());
      bar->setValue(bar->maximum());
    }
    if (!scrolled.empty()) {
      saveScreenshot(window, name + QStringLiteral("-end"), language);
      for (auto& [bar, value] : scrolled) bar->setValue(value);
    }
  }
  resize(kDefaultWindow);
}

}  // namespace qox::app::testing
