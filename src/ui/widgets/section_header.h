#pragma once

#include <QAbstractButton>

namespace tovrin::ui {

// A section title with an arrow; a click flips the collapsed flag (the arrow points right while
// collapsed and down while open).
class SectionHeader final : public QAbstractButton
{
    Q_OBJECT

public:
    explicit SectionHeader(const QString &title = {}, QWidget *parent = nullptr);

    bool isCollapsed() const { return m_collapsed; }
    void setCollapsed(bool collapsed);

    QSize sizeHint() const override;

Q_SIGNALS:
    void collapsedChanged(bool collapsed);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont titleFont() const;

    bool m_collapsed = false;
};

} // namespace tovrin::ui
