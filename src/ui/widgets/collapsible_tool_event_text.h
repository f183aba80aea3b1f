#pragma once

#include "controllers/collapsible_text_state.h"
#include "ui/widgets/theme_roles.h"

#include <QWidget>

namespace tovrin::ui {

class TextBlock;

// A tool-event text that folds to two lines with "Show more" when it is long, and unfolds to the
// whole text with "Show less"; a click on an unfolded text folds it, a drag selects. The caller
// keeps one element per item (its key), so the user's choice lives as long as the element.
class CollapsibleToolEventText final : public QWidget
{
    Q_OBJECT

public:
    explicit CollapsibleToolEventText(QWidget *parent = nullptr);

    // The inputs, set again on every rebuild.
    void setText(const QString &text);
    void setTextStyle(const TextStyle &style);
    void setInitiallyExpanded(bool initiallyExpanded);

    // Unfolds or folds the text as the user's choice would.
    void setExpanded(bool expanded);

    bool isLong() const { return m_long; }
    bool isExpanded() const { return m_state.expanded(); }
    TextBlock *textBlock() const { return m_block; }

Q_SIGNALS:
    // The text folded or unfolded (by the link, a click or setExpanded).
    void expandedChanged(bool expanded);

private:
    void refresh();
    void toggle();

    CollapsibleTextState m_state;
    bool m_long = false;
    TextBlock *m_block = nullptr;
};

} // namespace tovrin::ui
