/*
 * Builds the explorer's text dialog, confirmation and context menu, and copies text to the
 * clipboard. The static create functions return widgets that are wired but not yet open; askText
 * and confirm build one, hand it to ModalDialog::run and suspend until it is answered or
 * dismissed. Answers travel through finish as a QVariant, and an absent one means cancelled. The
 * menu tags its entries with a dynamic property that ExplorerMenu reads back when it draws them.
 */
#include "ui/explorer/explorer_prompts.h"

#include "models/exceptions.h"
#include "ui/widgets/modal_dialog.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/theme_roles.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionMenuItem>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

// A context menu whose destructive entries draw their label in the error colour and whose
// hints (the text after a tab) are drawn right of the label in a dimmer colour.
class ExplorerMenu final : public QMenu
{
public:
    using QMenu::QMenu;

protected:
    // Changes only the style option, never the action, so the action's text keeps its tab and
    // paintEvent can still find the hint in it.
    void initStyleOption(QStyleOptionMenuItem *option, const QAction *action) const override
    {
        QMenu::initStyleOption(option, action);
        // The hint's width stays reserved; paintEvent draws it.
        const qsizetype tab = option->text.indexOf(u'\t');
        // "Rename\tF2" has its tab at index 6, so the style gets "Rename" alone; a text without a
        // tab gives -1 and stays whole.
        if (tab >= 0) {
            option->text.truncate(tab);
        }
        // Style sheets colour menu items only by state: destructive entries are marked as the
        // "default" item, which the menu's style sheet draws in the error colour.
        if (action->property("destructive").toBool()) {
            option->menuItemType = QStyleOptionMenuItem::DefaultItem;
        }
    }

    void paintEvent(QPaintEvent *event) override
    {
        // The base class paints first: the hints go on top of the finished rows, whose backgrounds
        // would otherwise cover them.
        QMenu::paintEvent(event);
        QPainter painter(this);
        painter.setPen(ThemeRoles::current().outline);
        for (QAction *action : actions()) {
            const QString text = action->text();
            const qsizetype tab = text.indexOf(u'\t');
            if (tab < 0 || !action->isVisible()) {
                continue;
            }
            // The hint ends 12 pixels before the row's right edge: a row 200 wide leaves 188 to
            // align it in.
            const QRect row = actionGeometry(action).adjusted(0, 0, -12, 0);
            painter.drawText(row, Qt::AlignRight | Qt::AlignVCenter, text.mid(tab + 1));
        }
    }
};

} // namespace

ModalExplorerPrompts::ModalExplorerPrompts(QWidget *host)
    : m_host(host)
{
}

ModalDialog *ModalExplorerPrompts::createTextDialog(const TextRequest &request)
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    QLabel *label = styledLabel(
        request.label, TextStyle{.pixelSize = 12, .role = ThemeRole::onSurfaceVariant}, content);
    auto *field = new QLineEdit(content);
    field->setObjectName(u"explorer_dialog.field"_s);
    field->setAccessibleName(request.label);
    field->setPlaceholderText(request.hint);
    field->setText(request.text);
    // Typing at once replaces the prefilled text.
    field->selectAll();
    label->setBuddy(field);
    column->addWidget(label);
    column->addWidget(field);
    auto *dialog = new ModalDialog(request.title, content);
    dialog->setObjectName(u"explorer_dialog"_s);
    QPushButton *cancel = dialog->addButton(u"Cancel"_s, ModalDialog::ButtonKind::text);
    cancel->setObjectName(u"explorer_dialog.cancel"_s);
    QPushButton *action = dialog->addButton(request.actionLabel, ModalDialog::ButtonKind::filled);
    action->setObjectName(u"explorer_dialog.action"_s);
    // In a QDialog an auto-default button can be pressed by Enter from a field; with it off, Enter
    // is left to the returnPressed connection below, which depends on enterSubmits.
    action->setAutoDefault(false);
    // A refused text keeps the dialog open without a message.
    const auto accepts = request.accepts;
    // The accepts function is copied because the request is only borrowed for this call, while the
    // click comes later. Without one, any text is accepted, even an empty one.
    const auto submit = [dialog, field, accepts] {
        if (!accepts || accepts(field->text())) {
            dialog->finish(field->text());
        }
    };
    // The dialog is the context object, so the connection ends with it and the captured pointers
    // are not used after its destruction.
    QObject::connect(action, &QPushButton::clicked, dialog, submit);
    if (request.enterSubmits) {
        QObject::connect(field, &QLineEdit::returnPressed, dialog, submit);
    }
    QObject::connect(cancel, &QPushButton::clicked, dialog, &ModalDialog::cancel);
    dialog->setInitialFocus(field);
    return dialog;
}

ModalDialog *ModalExplorerPrompts::createConfirmDialog(const QString &title, const QString &message,
                                                       const QString &actionLabel)
{
    QLabel *text = styledLabel(message, TextStyle{.pixelSize = 14}, nullptr);
    text->setWordWrap(true);
    auto *dialog = new ModalDialog(title, text);
    dialog->setObjectName(u"explorer_dialog"_s);
    QPushButton *cancel = dialog->addButton(u"Cancel"_s, ModalDialog::ButtonKind::text);
    cancel->setObjectName(u"explorer_dialog.cancel"_s);
    QPushButton *action =
        dialog->addButton(actionLabel, ModalDialog::ButtonKind::filledDestructive);
    action->setObjectName(u"explorer_dialog.action"_s);
    // The value is not looked at: confirm only asks whether there is an answer at all.
    QObject::connect(action, &QPushButton::clicked, dialog, [dialog] { dialog->finish(true); });
    QObject::connect(cancel, &QPushButton::clicked, dialog, &ModalDialog::cancel);
    dialog->setInitialFocus(action);
    return dialog;
}

QMenu *ModalExplorerPrompts::createMenu(const QList<ExplorerMenuEntry> &entries, QWidget *parent)
{
    auto *menu = new ExplorerMenu(parent);
    menu->setObjectName(u"explorer_menu"_s);
    // The colour is written into the sheet when the menu is created, so a later theme change does
    // not reach this menu. The normal weight undoes the bold that styles tend to give a default
    // item.
    menu->setStyleSheet(u"QMenu::item { min-height: 34px; padding: 0px 24px 0px 8px; }"
                        "QMenu::item:default { color: %1; font-weight: normal; }"_s.arg(
                            ThemeRoles::current().error.name()));
    for (const ExplorerMenuEntry &entry : entries) {
        if (entry.dividerBefore) {
            menu->addSeparator();
        }
        const ThemeRole role = entry.destructive ? ThemeRole::error : ThemeRole::onSurfaceVariant;
        // The text after a tab is the hint; it binds no key here.
        const QString text = entry.hint.isEmpty() ? entry.label : entry.label + u'\t' + entry.hint;
        QAction *action = menu->addAction(PaneFonts::icon(entry.icon, role), text);
        action->setData(entry.value);
        // The property name must match the one ExplorerMenu::initStyleOption reads; an action
        // without it, such as a separator, reads as false.
        action->setProperty("destructive", entry.destructive);
    }
    return menu;
}

QCoro::Task<std::optional<QString>> ModalExplorerPrompts::askText(TextRequest request)
{
    ModalDialog *dialog = createTextDialog(request);
    // The host is held by a QPointer, so one that is already destroyed is passed as null and not
    // as a dangling pointer. After the wait only the local answer is used.
    const std::optional<QVariant> answer = co_await ModalDialog::run(m_host.data(), dialog);
    // None stands for a dismissed dialog; an accepted empty text comes back as an empty string,
    // which is still an answer.
    if (!answer) {
        co_return std::nullopt;
    }
    co_return answer->toString();
}

QCoro::Task<bool> ModalExplorerPrompts::confirm(QString title, QString message, QString actionLabel)
{
    ModalDialog *dialog = createConfirmDialog(title, message, actionLabel);
    const std::optional<QVariant> answer = co_await ModalDialog::run(m_host.data(), dialog);
    co_return answer.has_value();
}

void ModalExplorerPrompts::copyText(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Throwing lets the caller tell a failed copy from a finished one.
    if (!clipboard) {
        throw StateError(u"No clipboard is available."_s);
    }
    clipboard->setText(text);
}

} // namespace tovrin::ui
