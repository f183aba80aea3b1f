#pragma once

#include "controllers/home/editor_tab_icon.h"
#include "controllers/home/editor_tab_rules.h"

#include <QTabBar>

#include <functional>

namespace tovrin::ui {

// The strip of editor tabs. It shows the tabs it is given and never changes its current tab by
// itself: a click, an arrow key or the wheel only report the tab the user asked for, and the
// highlight follows the next items. The selected tab gets a tinted background and an accent line
// in the primary colour along its top.
class EditorTabBar final : public QTabBar
{
    Q_OBJECT

public:
    explicit EditorTabBar(QWidget *parent = nullptr);

    // Replaces the tabs (signals blocked) and highlights selectedIndex.
    void setItems(const QList<EditorTabItem> &items,
                  const std::function<EditorTabIcon(const QString &)> &iconOf, int selectedIndex);
    // The id a tab holds, empty for an index outside the bar.
    QString idAt(int index) const;
    // The Material glyph name that draws an icon kind.
    static QString glyphName(EditorTabIcon icon);

Q_SIGNALS:
    void openRequested(const QString &id);
    void closeRequested(const QString &id);

protected:
    QSize tabSizeHint(int index) const override;
    QSize minimumTabSizeHint(int index) const override { return tabSizeHint(index); }
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QWidget *makeCloseButton();
    QFont labelFont() const;

    QList<EditorTabIcon> m_icons;
};

} // namespace tovrin::ui
