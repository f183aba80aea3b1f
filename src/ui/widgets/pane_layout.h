#pragma once

#include <QHBoxLayout>
#include <QString>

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
// the header to the column. Where the title cannot stand on one line beside the buttons, the
// buttons go to a row of their own below the titles.
// A row of a lead (the first item: titles, or a line of text) at the left and buttons after it.
// While the lead fits beside the buttons it is a plain row; in a narrower place the lead takes the
// whole width and the buttons go to rows of their own below it, so that neither is cut.
class LeadAndButtonsRow final : public QHBoxLayout
{
public:
    // Whether the lead fits is judged by its narrowest form, by the width it asks for (a line that
    // would rather not be cut) or by its headline: the first line of a titles column (a title
    // stays on one line where it can, the lines under it wrap).
    enum class LeadWidth { minimum, preferred, headline };

    explicit LeadAndButtonsRow(LeadWidth leadWidth = LeadWidth::minimum);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    QLayoutItem *lead() const;
    int leadWidth() const;
    int buttonsWidth() const;
    // Places the buttons from area's top left (when apply); gives the height they take.
    int placeButtons(const QRect &area, bool apply) const;
    int leadHeight(int width) const;
    bool fitsInRow(int width) const;

    LeadWidth m_leadWidth;
};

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

// A flat icon button of a pane (icon at 20, reached with Tab) with tool tip (and accessible
// name) toolTip; the owner sets the icon, which follows the theme.
QToolButton *paneIconButton(const QString &objectName, const QString &toolTip, QWidget *parent);

// Appends to body a page holding only a centred busy ring of 28, and returns the ring.
BusyRing *addBusyPage(QStackedWidget *body);

} // namespace tovrin::ui
