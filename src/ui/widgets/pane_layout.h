#pragma once

#include <QString>

class QHBoxLayout;
class QLabel;
class QStackedLayout;
class QVBoxLayout;
class QWidget;

namespace tovrin::ui {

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

} // namespace tovrin::ui
