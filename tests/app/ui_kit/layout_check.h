#pragma once

#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace qox::app::testing {

// Walks the visible views of a shown window (pages, dialogs and sheets over them) and lists
// every text a user would not read whole, one line each ("<view path>: <problem>: <text>"):
// - a label or button whose text does not fit its own box: cut with an ellipsis, wrapped to
//   more lines than its height holds (its height for its width), or running past its edges;
//   painted views say so themselves (DrawnText);
// - a view squeezed below the height its layout needs for its width;
// - a view with text that an ancestor clips: partly outside the ancestor's box. Inside a
//   scrolling area only the sides count, since the column scrolls up and down.
// Texts drawn in a fully transparent colour (the silent live regions) are not read.
QStringList layoutFaults(const QWidget& root);

// The vertical scroll bars of the scrolling pages, sheets and dialogs shown under the root (not
// those of text fields), by the name of their scrolling area.
QStringList shownScrollBars(const QWidget& root);

// For EXPECT_TRUE: no layout faults, and, unless scroll bars are allowed, no scroll bar shown.
::testing::AssertionResult showsEveryTextWhole(const QWidget& root, bool scrollBarsAllowed);

// The sizes every screen is checked at: the window's minimum, its default and a wide one.
std::vector<QSize> checkedSizes();
inline constexpr QSize kDefaultWindow{390, 720};

// As the window stands, then at each checked size: resizes the window (through `resize`, which also
// lets the views settle), checks that it shows every text whole and no scroll bar at the default
// size (unless `scrollsAtDefault`: the content is longer than a window by nature), and saves its
// screenshot as <name>-<language>-<w>x<h>.png; where a page scrolls, a second one scrolled to its
// end as <name>-end-<language>-<w>x<h>.png. Ends at the default size.
void expectWholeAtEverySize(QWidget& window, const QString& name, const QString& language,
                            const std::function<void(QSize)>& resize,
                            bool scrollsAtDefault = false);

}  // namespace qox::app::testing
