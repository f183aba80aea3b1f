#pragma once

#include "controllers/settings/agent_template_dialog_controller.h"

#include <QWidget>
#include <qcoro/qcorotask.h>

#include <optional>

class QBoxLayout;
class QLabel;
class QLineEdit;
class QScrollArea;
class QToolButton;

namespace tovrin::ui {

// The badge naming a template's visibility: "Ready", "Experimental" or "Hidden".
QWidget *makeTemplateVisibilityBadge(AgentTemplateVisibility visibility, QWidget *parent = nullptr);

// The body of the new-agent dialog: the list of templates and the chosen one's details with the
// name field. Side by side when the body is at least 860 wide, one scrolling column otherwise.
class AgentTemplateDialogBody final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kSideBySideWidth = 860;

    explicit AgentTemplateDialogBody(QList<AgentTemplateDefinition> templates,
                                     QWidget *parent = nullptr);

    AgentTemplateDialogController &controller() { return m_controller; }
    QLineEdit *nameField() const { return m_nameField; }
    QWidget *listCard() const { return m_listCard; }
    QWidget *detailsCard() const { return m_detailsCard; }
    bool sideBySide() const { return m_sideBySide; }

    void selectTemplate(qsizetype index);
    void useTemplateName();

    QSize sizeHint() const override { return {940, 620}; }

Q_SIGNALS:
    void submitted();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void arrange(bool sideBySide);
    void refresh();
    QWidget *buildRow(qsizetype index);

    AgentTemplateDialogController m_controller;
    bool m_sideBySide = false;
    QBoxLayout *m_cards = nullptr;
    QScrollArea *m_column = nullptr;
    QWidget *m_listCard = nullptr;
    QScrollArea *m_listScroll = nullptr;
    QWidget *m_rows = nullptr;
    QList<QWidget *> m_rowWidgets;
    QWidget *m_detailsCard = nullptr;
    QLabel *m_detailsName = nullptr;
    QWidget *m_detailsBadge = nullptr;
    QLabel *m_experimentalLine = nullptr;
    QLabel *m_description = nullptr;
    QLineEdit *m_nameField = nullptr;
    QToolButton *m_useName = nullptr;
};

// Opens the new-agent dialog over parent's window and awaits it: the chosen template and name,
// or none for Cancel, Esc, a click outside or the window closing. Throws std::invalid_argument
// for an empty list before anything is shown.
QCoro::Task<std::optional<AgentTemplateSelection>>
showAgentTemplateDialog(QWidget *parent, QList<AgentTemplateDefinition> templates);

} // namespace tovrin::ui
