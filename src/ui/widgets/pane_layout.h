#pragma once

#include <QString>

class QHBoxLayout;
class QLabel;
class QStackedLayout;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace tovrin::ui {

class BusyRing;

// The body most panes share: a centred placeholder shown without an agent, stacked over a page
// with a margin of 16 whose column starts with a header row. The header row holds the titles
// column (items 4 apart) at its left; the pane adds its buttons to the row and everything under
// the header to the column.
struct PaneLayout
{
    QStackedLayout *stack = nullptr;
    QLabel *placeholder = nullptr;
    QWidget *content = nullptr;
    QVBoxLayout *column = nullptr;
    QHBoxLayout *header = nullptr;
    QVBoxLayout *titles = nullptr;

    // Lays the body out in pane, which must have no layout yet.
    static PaneLayout build(QWidget *pane, const QString &placeholderText);
    // The page when there is an agent, else the placeholder.
    void showContent(bool shown) const;
};

// The flat refresh button of a pane header: the refresh icon at 20 with tool tip (and accessible
// name) toolTip.
QToolButton *paneRefreshButton(const QString &toolTip, QWidget *parent);

// Appends to body a page holding only a centred busy ring of 28, and returns the ring.
BusyRing *addBusyPage(QStackedWidget *body);

} // namespace tovrin::ui
