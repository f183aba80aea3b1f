/*
 * Lets the user pick a template and name the new agent, and returns both as the answer of a modal.
 * Clicks and the Up and Down keys lead to selectTemplate(), which asks the controller, updates the
 * name field if told to, and calls refresh() to redraw rows and details. The controller holds the
 * choice and the name; the widgets mirror them. resizeEvent() switches between stacked and
 * side-by-side cards through arrange(). The coroutine at the end runs the modal and rebuilds the
 * selection from the index and name it answers.
 */
#include "ui/settings/agent_template_dialog.h"

#include "ui/widgets/elided_label.h"
#include "ui/widgets/modal_dialog.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/text_block.h"
#include "ui/widgets/theme_roles.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

#include <functional>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

// One distance for several places: the gap between the cards, the padding of the details card and
// the spacing of the modal's layout.
constexpr int kTemplateGap = 18;
constexpr int kCardRadius = 16;

// Style sheets take an integer alpha from 0 to 255 in rgba(), so alpha() goes in unscaled: opaque
// black becomes "rgba(0, 0, 0, 255)".
QString css(const QColor &color)
{
    return u"rgba(%1, %2, %3, %4)"_s.arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

// PlainText keeps markup characters in a template's name or description from being read as rich
// text. The style sheet callback captures only the role, because style is a reference that may be
// gone when the callback runs later.
QLabel *plainLabel(const QString &text, const TextStyle &style, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(style.apply(label->font()));
    const ThemeRole role = style.role;
    setThemedStyleSheet(label, [role](const ThemeRoles &roles) {
        return u"color: %1; background: transparent;"_s.arg(css(roles.color(role)));
    });
    return label;
}

// A frameless vertical scroller over content that lets its parent's fill show through (a scroll
// area fills its widget's background otherwise).
QScrollArea *clearScrollArea(QWidget *content, QWidget *parent)
{
    auto *area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setStyleSheet(u"QScrollArea { background: transparent; }"_s);
    area->setWidget(content);
    // setWidget() turns auto fill on for its widget, so it is switched off only afterwards; in the
    // other order the content would cover the card's fill.
    content->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
    return area;
}

// A rounded card in one surface colour with a thin outline.
class Card final : public QWidget
{
public:
    Card(ThemeRole fill, QWidget *parent)
        : QWidget(parent)
        , m_fill(fill)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ThemeRoles &roles = ThemeRoles::current();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(roles.outlineVariant, 1));
        painter.setBrush(roles.color(m_fill));
        // A pen 1 wide is centred on its path, so the half pixel inset keeps the whole outline
        // inside the widget: a card 100 wide is drawn from 0.5 to 99.5.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius,
                                kCardRadius);
    }

private:
    // Kept as a role and not as a colour, so each paint looks up the theme in use.
    ThemeRole m_fill;
};

QWidget *divider(QWidget *parent)
{
    auto *line = new QWidget(parent);
    line->setFixedHeight(1);
    // Makes the plain widget draw its style sheet background, which is all that is visible of the
    // line.
    line->setAttribute(Qt::WA_StyledBackground);
    setThemedStyleSheet(line, [](const ThemeRoles &roles) {
        return u"background: %1;"_s.arg(css(roles.outlineVariant));
    });
    return line;
}

// A fully rounded label in one tone on a faint tint of it.
class TemplateVisibilityBadge final : public QWidget
{
public:
    TemplateVisibilityBadge(const QString &label, ThemeRole tone, QWidget *parent)
        : QWidget(parent)
        , m_label(label)
        , m_tone(tone)
    {
        setFont(TextStyle{.pixelSize = 12, .weight = QFont::Bold}.apply(font()));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        // Measured with the bold font set in the constructor. A text 60 wide and 15 high gives 60
        // + 20 by 15 + 12, so 80 by 27.
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(m_label) + 2 * kBadgePaddingX,
                metrics.height() + 2 * kBadgePaddingY};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const QColor tone = ThemeRoles::current().color(m_tone);
        QColor tint = tone;
        // The alpha goes on a copy, so the text drawn later keeps the full tone.
        tint.setAlphaF(0.12f);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint);
        const QRectF box(rect());
        // Half the height as radius turns both ends into semicircles.
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        painter.setPen(tone);
        painter.drawText(rect(), Qt::AlignCenter, m_label);
    }

private:
    static constexpr int kBadgePaddingX = 10;
    static constexpr int kBadgePaddingY = 6;

    QString m_label;
    ThemeRole m_tone;
};

// One template in the list: radio mark, name, badge, summary and best-for line. A click chooses
// it.
class TemplateRow final : public QWidget
{
public:
    // Everything needed from definition is read during construction; the row keeps no reference to
    // it.
    TemplateRow(const AgentTemplateDefinition &definition, std::function<void()> onClick,
                QWidget *parent)
        : QWidget(parent)
        , m_onClick(std::move(onClick))
    {
        setObjectName(u"template.option."_s + definition.id);
        setAccessibleName(definition.name);
        setCursor(Qt::PointingHandCursor);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(14, 14, 14, 14);
        layout->setSpacing(12);
        m_radio = new QLabel(this);
        m_radio->setFixedSize(20, 20);
        layout->addWidget(m_radio, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto *title = new QHBoxLayout;
        title->setSpacing(8);
        m_name = plainLabel(definition.name, {.pixelSize = 15, .weight = QFont::Bold}, this);
        title->addWidget(m_name);
        if (definition.visibility == AgentTemplateVisibility::experimental) {
            title->addWidget(makeTemplateVisibilityBadge(definition.visibility, this));
        }
        title->addStretch(1);
        texts->addLayout(title);
        texts->addSpacing(4);
        // At most two lines of summary and one of best-for, each cut with an ellipsis and
        // whole in its tooltip.
        auto *summary = new TextBlock(this);
        summary->setObjectName(u"template.summary"_s);
        summary->setTextStyle({.pixelSize = 13, .role = ThemeRole::onSurfaceVariant});
        summary->setMaximumLines(2);
        summary->setText(definition.summary);
        // Lets a press on the summary pass to the row, whose mousePressEvent() makes the choice.
        summary->setAttribute(Qt::WA_TransparentForMouseEvents);
        // With the width ignored, a long summary cannot widen the row; it takes what the column
        // leaves it.
        summary->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        texts->addWidget(summary);
        if (!definition.bestFor.isEmpty()) {
            texts->addSpacing(8);
            // mid() takes two entries at most and accepts a shorter list: A, B and C show as "A •
            // B", and a single entry shows without the dot.
            auto *bestFor = new ElidedLabel(definition.bestFor.mid(0, 2).join(u" • "_s), this);
            bestFor->setObjectName(u"template.bestFor"_s);
            bestFor->setTextStyle({.pixelSize = 12, .role = ThemeRole::onSurfaceVariant});
            bestFor->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
            texts->addWidget(bestFor);
        }
        layout->addLayout(texts, 1);
        // After the name's own colour: a chosen name stays in the primary colour.
        followTheme(this, [this] { setChosen(m_chosen); });
    }

    // Restyles even when the flag is unchanged, because the theme callback passes the current flag
    // back in to get the colours computed anew.
    void setChosen(bool chosen)
    {
        m_chosen = chosen;
        PaneFonts::showIcon(m_radio,
                            chosen ? u"radio_button_checked"_s : u"radio_button_unchecked"_s,
                            chosen ? ThemeRole::primary : ThemeRole::outline, 20);
        m_name->setStyleSheet(u"color: %1; background: transparent;"_s.arg(
            css(ThemeRoles::current().color(chosen ? ThemeRole::primary : ThemeRole::onSurface))));
        // Puts the choice into words for assistive technology, since the radio mark and the tint
        // show it only to the eye.
        setAccessibleDescription(chosen ? u"Chosen"_s : QString());
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // A row that is not chosen paints nothing of its own, so the card's fill shows through.
        if (m_chosen) {
            QColor tint = ThemeRoles::current().primary;
            tint.setAlphaF(0.10f);
            QPainter(this).fillRect(rect(), tint);
        }
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        // The choice is made on the press, not on the release.
        event->accept();
        m_onClick();
    }

private:
    std::function<void()> m_onClick;
    QLabel *m_radio = nullptr;
    QLabel *m_name = nullptr;
    bool m_chosen = false;
};

} // namespace

QWidget *makeTemplateVisibilityBadge(AgentTemplateVisibility visibility, QWidget *parent)
{
    // The themes carry no tertiary or secondary accent; the orange role stands in for both.
    const bool experimental = visibility == AgentTemplateVisibility::experimental;
    // A visibility that is neither experimental nor hidden is labelled "Ready". "Hidden" and
    // "Ready" share the primary tone and differ only in their text.
    const QString label = experimental                                    ? u"Experimental"_s
                          : visibility == AgentTemplateVisibility::hidden ? u"Hidden"_s
                                                                          : u"Ready"_s;
    auto *badge = new TemplateVisibilityBadge(
        label, experimental ? ThemeRole::orange : ThemeRole::primary, parent);
    badge->setObjectName(u"template.badge"_s);
    badge->setAccessibleName(label);
    return badge;
}

AgentTemplateDialogBody::AgentTemplateDialogBody(QList<AgentTemplateDefinition> templates,
                                                 QWidget *parent)
    : QWidget(parent)
    , m_controller(std::move(templates))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(plainLabel(u"New Agent"_s, {.pixelSize = 22, .weight = QFont::Bold}, this));
    outer->addSpacing(8);
    outer->addWidget(plainLabel(u"Pick a starting point."_s,
                                {.pixelSize = 14, .role = ThemeRole::onSurfaceVariant}, this));
    outer->addSpacing(20);

    // The one widget inside the outer scroller. Its layout holds both cards and is what arrange()
    // turns from a column into a row.
    auto *host = new QWidget;
    m_cards = new QBoxLayout(QBoxLayout::TopToBottom, host);
    m_cards->setContentsMargins(0, 0, 0, 0);
    m_cards->setSpacing(kTemplateGap);
    m_column = clearScrollArea(host, this);
    m_column->setObjectName(u"template.column"_s);
    outer->addWidget(m_column, 1);

    // The list card.
    m_listCard = new Card(ThemeRole::surfaceContainerLow, host);
    m_listCard->setObjectName(u"template.list"_s);
    // With the width ignored, the contents of the two cards do not affect how wide they are; side
    // by side, the stretch factors set in arrange() divide the space.
    m_listCard->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *list = new QVBoxLayout(m_listCard);
    // The bottom margin of 16 / 2 = 8 holds the rows off the lowest part of the card's rounded
    // corners.
    list->setContentsMargins(0, 0, 0, kCardRadius / 2);
    list->setSpacing(0);
    auto *header = plainLabel(u"Templates"_s, {.pixelSize = 15, .weight = QFont::Bold}, m_listCard);
    header->setContentsMargins(14, 14, 14, 12);
    list->addWidget(header);
    list->addWidget(divider(m_listCard));
    m_rows = new QWidget;
    m_rows->setObjectName(u"template.rows"_s);
    m_rows->setAccessibleName(u"Templates"_s);
    // The group of rows takes the keyboard focus as a whole, and the event filter turns Up and
    // Down into a choice.
    m_rows->setFocusPolicy(Qt::StrongFocus);
    m_rows->installEventFilter(this);
    auto *rows = new QVBoxLayout(m_rows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    // Rows are appended in template order and dividers are left out of m_rowWidgets, so a position
    // there equals the controller's index. refresh() and selectTemplate() depend on that.
    for (qsizetype i = 0; i < m_controller.templates().size(); ++i) {
        if (i > 0) {
            rows->addWidget(divider(m_rows));
        }
        QWidget *row = buildRow(i);
        m_rowWidgets.append(row);
        rows->addWidget(row);
    }
    // Takes up spare height, so a short list stays at the top and its rows are not stretched.
    rows->addStretch(1);
    m_listScroll = clearScrollArea(m_rows, m_listCard);
    // Leaves m_rows as the only Tab stop of the list.
    m_listScroll->setFocusPolicy(Qt::NoFocus);
    list->addWidget(m_listScroll, 1);

    // The details card.
    m_detailsCard = new Card(ThemeRole::surfaceContainerLowest, host);
    m_detailsCard->setObjectName(u"template.details"_s);
    m_detailsCard->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *details = new QVBoxLayout(m_detailsCard);
    details->setContentsMargins(kTemplateGap, kTemplateGap, kTemplateGap, kTemplateGap);
    details->setSpacing(0);
    auto *title = new QHBoxLayout;
    title->setSpacing(10);
    // Starts empty, as the description does; refresh() fills both before the constructor ends.
    m_detailsName = plainLabel({}, {.pixelSize = 22, .weight = QFont::Bold}, m_detailsCard);
    m_detailsName->setObjectName(u"template.details.name"_s);
    m_detailsName->setWordWrap(true);
    title->addWidget(m_detailsName, 1);
    // Built once as experimental and never relabelled: refresh() shows it for an experimental
    // template and hides it for the others.
    m_detailsBadge =
        makeTemplateVisibilityBadge(AgentTemplateVisibility::experimental, m_detailsCard);
    title->addWidget(m_detailsBadge, 0, Qt::AlignVCenter);
    details->addLayout(title);
    m_experimentalLine =
        plainLabel(u"Experimental: still being refined."_s,
                   {.pixelSize = 13, .role = ThemeRole::onSurfaceVariant}, m_detailsCard);
    m_experimentalLine->setObjectName(u"template.experimental"_s);
    m_experimentalLine->setContentsMargins(0, 8, 0, 0);
    details->addWidget(m_experimentalLine);
    m_description =
        plainLabel({}, {.pixelSize = 16, .role = ThemeRole::onSurfaceVariant}, m_detailsCard);
    m_description->setObjectName(u"template.description"_s);
    m_description->setWordWrap(true);
    m_description->setContentsMargins(0, 8, 0, 0);
    details->addWidget(m_description);
    details->addSpacing(kTemplateGap);
    details->addWidget(
        plainLabel(u"Name"_s, {.pixelSize = 13, .weight = QFont::Bold}, m_detailsCard));
    details->addSpacing(8);
    auto *nameRow = new QHBoxLayout;
    nameRow->setSpacing(6);
    m_nameField = new QLineEdit(m_detailsCard);
    m_nameField->setObjectName(u"template.name"_s);
    m_nameField->setAccessibleName(u"Name"_s);
    setThemedStyleSheet(m_nameField, [](const ThemeRoles &roles) {
        return u"QLineEdit { color: %1; background: transparent; border: 1px solid %2;"
               " border-radius: 8px; padding: 10px 12px; font-size: 15px; }"
               " QLineEdit:focus { border: 2px solid %3; }"_s.arg(
                   css(roles.onSurface), css(roles.outline), css(roles.primary));
    });
    nameRow->addWidget(m_nameField, 1);
    m_useName = new QToolButton(m_detailsCard);
    m_useName->setObjectName(u"template.useName"_s);
    m_useName->setToolTip(u"Use template name"_s);
    m_useName->setAccessibleName(u"Use template name"_s);
    m_useName->setIcon(PaneFonts::icon(u"refresh"_s, ThemeRole::onSurfaceVariant));
    m_useName->setIconSize(QSize(20, 20));
    m_useName->setAutoRaise(true);
    m_useName->setFocusPolicy(Qt::StrongFocus);
    nameRow->addWidget(m_useName);
    details->addLayout(nameRow);
    details->addStretch(1);

    m_cards->addWidget(m_listCard);
    m_cards->addWidget(m_detailsCard);

    // Only typing comes this way. The setText() calls in this class copy text that the controller
    // already holds and do not emit textEdited.
    connect(m_nameField, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_controller.setNameText(text); });
    connect(m_nameField, &QLineEdit::returnPressed, this, &AgentTemplateDialogBody::submitted);
    connect(m_useName, &QToolButton::clicked, this, &AgentTemplateDialogBody::useTemplateName);

    setTabOrder(m_rows, m_nameField);
    setTabOrder(m_nameField, m_useName);
    m_nameField->setText(m_controller.nameText());
    refresh();
    // resizeEvent() calls arrange() only when the mode changes, so the stacked setup has to be
    // made once here.
    arrange(false);
}

// The callback captures the index by value. It stays right because the rows are built once, in the
// constructor, and are not reordered afterwards.
QWidget *AgentTemplateDialogBody::buildRow(qsizetype index)
{
    return new TemplateRow(
        m_controller.templates().at(index), [this, index] { selectTemplate(index); }, m_rows);
}

// index may lie outside the list: Up on the first row passes -1 and Down on the last passes the
// list's size. The steps after the controller's answer therefore use chosenIndex() and not index.
// When the controller returns false, the name field keeps its text and cursor.
void AgentTemplateDialogBody::selectTemplate(qsizetype index)
{
    if (m_controller.selectTemplate(index)) {
        m_nameField->setText(m_controller.nameText());
        // Puts the cursor behind the name without selecting it, so typing continues the name.
        m_nameField->end(false);
    }
    refresh();
    // Margins of 0 scroll just far enough to show the row, which matters when the keys move the
    // choice past the edge of the list.
    m_listScroll->ensureWidgetVisible(m_rowWidgets.at(m_controller.chosenIndex()), 0, 0);
}

// The controller changes first and the field copies the result, so the two cannot differ
// afterwards.
void AgentTemplateDialogBody::useTemplateName()
{
    m_controller.useTemplateName();
    m_nameField->setText(m_controller.nameText());
    m_nameField->end(false);
}

// Mirrors the choice into the rows and the details card but leaves the name field's text alone, as
// that may be the user's own. Only the placeholder follows the template, and it is seen while the
// field is empty.
void AgentTemplateDialogBody::refresh()
{
    const AgentTemplateDefinition &chosen = m_controller.chosen();
    for (qsizetype i = 0; i < m_rowWidgets.size(); ++i) {
        // The cast holds because the constructor fills m_rowWidgets from buildRow(), which makes
        // nothing but TemplateRow objects.
        static_cast<TemplateRow *>(m_rowWidgets.at(i))->setChosen(i == m_controller.chosenIndex());
    }
    const bool experimental = chosen.visibility == AgentTemplateVisibility::experimental;
    m_detailsName->setText(chosen.name);
    m_detailsBadge->setVisible(experimental);
    m_experimentalLine->setVisible(experimental);
    m_description->setText(chosen.description);
    m_description->setVisible(!chosen.description.isEmpty());
    m_nameField->setPlaceholderText(chosen.name);
}

// Sets each property that differs between the two modes in both directions, so it can switch back
// and forth. A property added for one mode needs its counterpart for the other.
void AgentTemplateDialogBody::arrange(bool sideBySide)
{
    m_sideBySide = sideBySide;
    m_cards->setDirection(sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // Side by side, the width left beside the gap splits 11 to 12: 782 becomes 374 for the list
    // and 408 for the details. Factors of 0 leave the stacked cards at the heights they ask for.
    m_cards->setStretchFactor(m_listCard, sideBySide ? 11 : 0);
    m_cards->setStretchFactor(m_detailsCard, sideBySide ? 12 : 0);
    // Without an alignment the details card fills the height of the row; stacked, AlignTop holds
    // it to its own height.
    m_cards->setAlignment(m_detailsCard, sideBySide ? Qt::Alignment() : Qt::AlignTop);
    // Side by side the list scrolls inside its card; stacked the whole list shows and the
    // column scrolls.
    m_listScroll->setVerticalScrollBarPolicy(sideBySide ? Qt::ScrollBarAsNeeded
                                                        : Qt::ScrollBarAlwaysOff);
    // Stacked, this minimum is what makes room for all rows, as the list has no scroll bar then. A
    // minimum of 0 lets the list become shorter than its rows and scroll.
    m_listScroll->setMinimumHeight(sideBySide ? 0 : m_rows->sizeHint().height());
    // Side by side, the list's length must not decide the card's height, so the vertical hint is
    // ignored too.
    m_listCard->setSizePolicy(QSizePolicy::Ignored,
                              sideBySide ? QSizePolicy::Ignored : QSizePolicy::Preferred);
}

void AgentTemplateDialogBody::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A width of exactly kSideBySideWidth counts as wide. Comparing with m_sideBySide limits the
    // rearranging to the moment the threshold is crossed.
    const bool wide = width() >= kSideBySideWidth;
    if (wide != m_sideBySide) {
        arrange(wide);
    }
}

bool AgentTemplateDialogBody::eventFilter(QObject *watched, QEvent *event)
{
    // Returning true consumes the arrow key, so it does not go on to scroll the area around the
    // rows as well. Other keys, Tab among them, take their normal course.
    if (watched == m_rows && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            selectTemplate(m_controller.chosenIndex() + (key == Qt::Key_Up ? -1 : 1));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

namespace {

QCoro::Task<std::optional<AgentTemplateSelection>>
runAgentTemplateDialog(QWidget *parent, AgentTemplateDialogBody *body)
{
    // The title stays empty because the body draws its own heading, "New Agent".
    auto *dialog = new ModalDialog({}, body, ModalDialog::ScrimMode::cancelOnClick);
    dialog->setObjectName(u"template.dialog"_s);
    dialog->setMaximumDialogSize(QSize(980, 720));
    dialog->layout()->setContentsMargins(20, 20, 20, 20);
    dialog->layout()->setSpacing(kTemplateGap);
    QPushButton *cancel = dialog->addLeadingButton(u"Cancel"_s, ModalDialog::ButtonKind::text);
    cancel->setObjectName(u"template.cancel"_s);
    QPushButton *create = dialog->addButton(u"Create Agent"_s, ModalDialog::ButtonKind::filled);
    create->setObjectName(u"template.create"_s);
    create->setIcon(PaneFonts::icon(u"auto_awesome"_s, ThemeRole::onPrimary));
    // The answer is the index into the controller's list plus the name: the selection itself is
    // not a QVariant type.
    QObject::connect(cancel, &QPushButton::clicked, dialog, &ModalDialog::cancel);
    const auto submit = [dialog, body] {
        const AgentTemplateSelection selection = body->controller().submit();
        // Index first, name second: the code after the wait reads them back by these positions.
        // The index travels as qsizetype, the type that value() asks for there.
        dialog->finish(QVariantList{QVariant::fromValue(body->controller().chosenIndex()),
                                    selection.agentName});
    };
    QObject::connect(create, &QPushButton::clicked, dialog, submit);
    QObject::connect(body, &AgentTemplateDialogBody::submitted, dialog, submit);
    QWidget::setTabOrder(body->nameField(), cancel);
    QWidget::setTabOrder(cancel, create);
    dialog->setInitialFocus(body->nameField());
    // Copied before the wait, because the body and its controller may be gone once the modal has
    // ended. The answered index is looked up in this copy, which has the same order.
    const QList<AgentTemplateDefinition> offered = body->controller().templates();
    const std::optional<QVariant> answer = co_await ModalDialog::run(parent, dialog);
    // Ending without an answer, as by "Cancel" or a click on the scrim, gives no selection.
    if (!answer) {
        co_return std::nullopt;
    }
    const QVariantList parts = answer->toList();
    AgentTemplateSelection selection{offered.at(parts.at(0).value<qsizetype>()),
                                     parts.at(1).toString()};
    co_return selection;
}

} // namespace

// An ordinary function and not a coroutine, since it contains no co_await or co_return; an
// exception thrown inside a coroutine would be held in its task until awaited.
QCoro::Task<std::optional<AgentTemplateSelection>>
showAgentTemplateDialog(QWidget *parent, QList<AgentTemplateDefinition> templates)
{
    // Built before the coroutine starts, so an empty list throws at the call.
    return runAgentTemplateDialog(parent, new AgentTemplateDialogBody(std::move(templates)));
}

} // namespace tovrin::ui
