#pragma once

#include "controllers/usage/usage_panel_controller.h"

#include <QWidget>

class QVBoxLayout;

namespace tovrin::ui {

class UsageLabel;

// One day of the usage panel: an expandable card, collapsed when made. Its header shows the day
// and its totals; its body, made when first expanded, one entry per model.
class UsageDayCard final : public QWidget
{
    Q_OBJECT

public:
    explicit UsageDayCard(UsageDayTexts texts, QWidget *parent = nullptr);

    const UsageDayTexts &texts() const { return m_texts; }
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    // The clickable header (reached with Tab, toggled with Space, Enter or Return).
    QWidget *header() const { return m_header; }
    // The model entries' widgets; empty until first expanded.
    QWidget *body() const { return m_body; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void buildBody();

    UsageDayTexts m_texts;
    bool m_expanded = false;
    QWidget *m_header = nullptr;
    QWidget *m_body = nullptr;
    QVBoxLayout *m_column = nullptr;
};

} // namespace tovrin::ui
