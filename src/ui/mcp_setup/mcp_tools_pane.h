#pragma once

#include "controllers/mcp_setup/mcp_tools_state.h"

#include <QAbstractListModel>
#include <QListView>
#include <QSet>
#include <QStyledItemDelegate>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace tovrin::ui {

class IconView;

// The selected server's tools, one row per tool with what its card shows; a card is collapsed
// until the user opens it. Open cards are remembered by tool name while the same server's list is
// shown again.
class McpToolsModel final : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        nameRole = Qt::UserRole + 1,
        descriptionRole,
        summaryRole,
        schemaRole,
        expandedRole,
    };

    explicit McpToolsModel(QObject *parent = nullptr);

    void setTools(const std::optional<QString> &serverId, const std::vector<Json> &tools);
    void setExpanded(int row, bool expanded);
    bool isExpanded(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    struct Card
    {
        QString name;
        QString description;
        QString summary;
        QString schema;
    };

    std::optional<QString> m_serverId;
    std::vector<Card> m_cards;
    QSet<QString> m_expanded;
};

// Paints the tool cards: the name on one line over the description (at most two lines) or, when
// there is none, the parameter summary; an open card shows the summary over its schema, which
// sits in a selectable fixed-width box (the only widget a card has, made while it is open).
class McpToolCardDelegate final : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit McpToolCardDelegate(QListView *view);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model,
                      const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;

    // Colours the schema box in the theme in use.
    static void styleSchemaBox(QPlainTextEdit *box);

private:
    struct Geometry;
    Geometry geometryFor(const QRect &rect, const QModelIndex &index) const;

    QListView *m_view;
};

// The scrolling list of tool cards. Only cards in view are painted and no widget is made per
// tool, so a server with hundreds of tools costs little; clicking a card (or Space and Enter on
// the current one) opens or closes it.
class McpToolsList final : public QListView
{
    Q_OBJECT

public:
    explicit McpToolsList(QWidget *parent = nullptr);

    McpToolsModel *toolsModel() const { return m_model; }
    void setTools(const std::optional<QString> &serverId, const std::vector<Json> &tools);
    void toggle(int row);
    // The schema box of an open card; none for a closed one.
    QPlainTextEdit *schemaBox(int row) const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void reopenEditors();

    McpToolsModel *m_model;
};

// An empty state of the tools area: an icon (dropped when the area is too short for it), a
// title, a message and an optional button.
class McpToolsEmptyView final : public QWidget
{
    Q_OBJECT

public:
    explicit McpToolsEmptyView(QWidget *parent = nullptr);

    void showEmptyState(const McpToolsEmptyState &state);
    const McpToolsEmptyState &state() const { return m_state; }
    IconView *icon() const { return m_icon; }
    QLabel *title() const { return m_title; }
    QLabel *message() const { return m_message; }
    QPushButton *button() const { return m_button; }

Q_SIGNALS:
    void buttonClicked(McpToolsEmptyState::Action action);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void fitIcon();

    McpToolsEmptyState m_state;
    QVBoxLayout *m_column = nullptr;
    IconView *m_icon = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_message = nullptr;
    QPushButton *m_button = nullptr;
};

} // namespace tovrin::ui
