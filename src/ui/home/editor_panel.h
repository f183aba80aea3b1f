#pragma once

#include "controllers/home/editor_tab_icon.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

namespace tovrin::ui {

class EditorTabBar;

// What the main screen hands the editor strip on every rebuild.
struct EditorPanelInputs
{
    QStringList openTabIds;
    QString selectedTabId;
    std::function<void(const QString &id)> openTab;
    std::function<void(const QString &id)> closeTab;
    std::function<QString(const QString &id)> labelOf;
    std::function<EditorTabIcon(const QString &id)> iconOf;
    std::function<std::optional<QString>(const QString &id)> tooltipOf;
    // The pane for a tab, given the pane the strip shows now (or none): the same pane when it
    // still fits, a new one, or none for an empty pane. The strip takes ownership.
    std::function<QWidget *(const QString &id, QWidget *current)> contentOf;
};

// The left work pane's strip of open editor tabs above the content of the selected tab, on a
// card with rounded top corners. It keeps no state of its own: every rebuild sets the inputs
// again, the tabs follow them and the content callback is asked once for the tab in effect.
// Ctrl+Tab / Ctrl+PgDown and Ctrl+Shift+Tab / Ctrl+PgUp step through the tabs and Ctrl+W closes
// the selected one, while the focus is inside the pane.
class EditorPanel final : public QWidget
{
    Q_OBJECT

public:
    explicit EditorPanel(QWidget *parent = nullptr);

    void setInputs(EditorPanelInputs inputs);
    // The tab in effect: the selected id when it is open, else "planner".
    QString effectiveSelection() const;
    EditorTabBar *tabBar() const { return m_tabs; }
    // The pane the content slot shows now.
    QWidget *content() const { return m_content; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void showContent(QWidget *pane);
    void step(int direction);
    void closeSelected();

    EditorPanelInputs m_inputs;
    QWidget *m_card = nullptr;
    EditorTabBar *m_tabs = nullptr;
    QWidget *m_slot = nullptr;
    QPointer<QWidget> m_content;
    QWidget *m_empty = nullptr;
};

} // namespace tovrin::ui
