#pragma once

#include <QWidget>

class QVBoxLayout;

namespace tovrin::ui {

// The navigation pane of the workspace view: a column with a thin right border holding the
// explorer, top-aligned and taking all the height left, above the account footer. The first
// paint of the explorer is logged once through the "tovrin.startup" category (off unless
// QT_LOGGING_RULES switches its info messages on), which start-up measurements wait for.
class NavigationPane final : public QWidget
{
    Q_OBJECT

public:
    explicit NavigationPane(QWidget *parent = nullptr);

    // Puts explorer (or footer) in its place, replacing and deleting the one there.
    void setExplorer(QWidget *explorer);
    void setAccountFooter(QWidget *footer);
    QWidget *explorer() const { return m_explorer; }
    QWidget *accountFooter() const { return m_footer; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void replace(QWidget *&slot, QWidget *widget, int stretch);

    QVBoxLayout *m_column = nullptr;
    QWidget *m_explorer = nullptr;
    QWidget *m_footer = nullptr;
    bool m_explorerPainted = false;
};

} // namespace tovrin::ui
