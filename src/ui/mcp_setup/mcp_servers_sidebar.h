#pragma once

#include "controllers/mcp_setup/mcp_setup_controller.h"
#include "ui/mcp_setup/mcp_setup_region.h"

#include <QAbstractButton>
#include <QList>
#include <QWidget>

class QLabel;
class QLineEdit;
class QMenu;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace tovrin::ui {

class BusyRing;
class ElidedLabel;

// The circle before a server's name: filled in the accent colour while the server runs,
// outlined otherwise.
class McpActiveMark final : public QWidget
{
    Q_OBJECT

public:
    explicit McpActiveMark(QWidget *parent = nullptr);

    void setActive(bool active);
    bool isActive() const { return m_active; }

    QSize sizeHint() const override { return QSize(10, 10); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_active = false;
};

// One server of the sidebar: the active mark, the name, the line of id, transport and source
// (wrapped where the sidebar is too narrow for it), and the "Server actions" button. A click
// selects the server.
class McpServerRow final : public QAbstractButton
{
    Q_OBJECT

public:
    explicit McpServerRow(QWidget *parent = nullptr);

    void setServer(const McpServerConfig &config, bool active, const McpPrerequisiteStatus &status);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    // A thin line under the row, except under the last one.
    void setSeparated(bool separated);

    const QString &serverId() const { return m_serverId; }
    McpActiveMark *mark() const { return m_mark; }
    ElidedLabel *nameLabel() const { return m_name; }
    QLabel *lineLabel() const { return m_line; }
    QToolButton *actionsButton() const { return m_actions; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_serverId;
    bool m_selected = false;
    bool m_separated = false;
    McpActiveMark *m_mark = nullptr;
    ElidedLabel *m_name = nullptr;
    QLabel *m_line = nullptr;
    QToolButton *m_actions = nullptr;
};

// The servers sidebar of the MCP setup page: the heading with the add menu, the search field
// and the list of the servers the search leaves.
class McpServersSidebar final : public McpSetupRegion
{
    Q_OBJECT

public:
    explicit McpServersSidebar(McpSetupController &controller, QWidget *parent = nullptr);

    QToolButton *addButton() const { return m_add; }
    QMenu *addMenu() const { return m_addMenu; }
    QLineEdit *searchField() const { return m_search; }
    BusyRing *spinner() const { return m_spinner; }
    QLabel *emptyText() const { return m_empty; }
    // The rows in list order.
    const QList<McpServerRow *> &rows() const { return m_rows; }
    // Opens a row's "Server actions" menu, as its button does; the menu deletes itself.
    QMenu *openServerActions(McpServerRow *row);

    void showState();

private:
    void syncRows();
    void refreshAddMenu();

    McpSetupController &m_controller;
    QToolButton *m_add = nullptr;
    QMenu *m_addMenu = nullptr;
    QLineEdit *m_search = nullptr;
    QStackedWidget *m_body = nullptr;
    BusyRing *m_spinner = nullptr;
    QLabel *m_empty = nullptr;
    QWidget *m_listPage = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    QList<McpServerRow *> m_rows;
};

} // namespace tovrin::ui
