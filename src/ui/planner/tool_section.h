#pragma once

#include "ui/planner/toggle_row.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;
class QVBoxLayout;

namespace tovrin::ui {

class SectionHeader;

// One section of the Tools box: a header with the title and an arrow that flips the section,
// then the summary while collapsed or the rows while expanded, faded in over 160 ms when the
// section flips. Rows are kept and updated in place, so a row is never deleted under a click.
class ToolSection final : public QWidget
{
    Q_OBJECT

public:
    struct Row
    {
        ToggleRow::Content content;
        ToggleRow::ChangeHandler handler;
    };

    explicit ToolSection(const QString &title, QWidget *parent = nullptr);

    void setContent(bool expanded, std::function<void()> onFlip, const QString &summary,
                    const std::vector<Row> &rows);

    SectionHeader *header() const { return m_header; }
    QLabel *summaryText() const { return m_summary; }
    // The rows shown while expanded, in order.
    QList<ToggleRow *> rows() const;
    // Whether the summary or the rows are still fading in.
    bool isFading() const;

private:
    void fadeIn(QWidget *body);

    SectionHeader *m_header = nullptr;
    QLabel *m_summary = nullptr;
    QWidget *m_rowsBox = nullptr;
    QVBoxLayout *m_rowsColumn = nullptr;
    QList<ToggleRow *> m_rows;
    std::function<void()> m_onFlip;
    bool m_expanded = false;
    bool m_shownOnce = false;
};

} // namespace tovrin::ui
