/*
 * Turns a work summary and an optional result into a column of row widgets and keeps them in step
 * with later data. Each change, be it new inputs or a flipped switch, goes through refresh, which
 * builds the wanted rows, keeps the leading views whose kinds still match and makes the rest
 * again. createRow sets up the widgets by kind and updateRow fills in what can change, so a new
 * row needs both, in that order. Clicks come back through onButton with the row's index, and
 * either call one of the supplied actions or flip a switch and refresh.
 */
#include "ui/panes/work_detail_panel.h"

#include "ui/widgets/button_style.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/text_block.h"
#include "ui/widgets/theme_roles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

using Kind = WorkDetailRow::Kind;

constexpr int kLabelColumnWidth = 120;
const TextStyle kHeadingStyle{13, QFont::DemiBold, ThemeRole::onSurface};
const TextStyle kLabelStyle{12, QFont::Normal, ThemeRole::onSurfaceVariant};
const TextStyle kValueStyle{12, QFont::Normal, ThemeRole::onSurface};
const TextStyle kErrorStyle{12, QFont::Normal, ThemeRole::error};

// The ignored horizontal policy keeps a long text from setting the panel's minimum width; the
// block takes the width the layout gives it.
TextBlock *textBlock(const TextStyle &style)
{
    auto *block = new TextBlock;
    block->setTextStyle(style);
    block->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return block;
}

QToolButton *iconButton(const QString &icon, const QString &tip)
{
    auto *button = new QToolButton;
    button->setIcon(PaneFonts::icon(icon, ThemeRole::primary));
    button->setToolTip(tip);
    // The button shows no text, so a screen reader needs the tip as its name.
    button->setAccessibleName(tip);
    button->setAutoRaise(true);
    return button;
}

QPushButton *textButton(const QString &text)
{
    auto *button = new QPushButton(text);
    ButtonStyle::apply(button, ButtonLook::text);
    return button;
}

void setTextIfChanged(TextBlock *block, const QString &text)
{
    // Setting the same text again would clear a selection.
    if (block != nullptr && block->text() != text) {
        block->setText(text);
    }
}

} // namespace

// One drawn row: the data it was last filled with and its widgets. The pointers do not own
// anything; the label, value and buttons are children of the row's widget and go when it is
// deleted. Those a kind does not use stay null.
struct WorkDetailPanel::RowView
{
    WorkDetailRow row;
    QWidget *widget = nullptr;
    TextBlock *label = nullptr;
    TextBlock *value = nullptr;
    QAbstractButton *buttons[2] = {nullptr, nullptr};
};

WorkDetailPanel::WorkDetailPanel(Actions actions, QWidget *parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
    , m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(6);
    // Builds the rows for empty inputs, so the panel is consistent before the first setInputs.
    refresh();
}

// Defined here because destroying the vector of views needs the full RowView type, which the
// header only declares.
WorkDetailPanel::~WorkDetailPanel() = default;

// Keeps copies, so the caller's objects need not outlive the call. The two switches are left as
// the user set them.
void WorkDetailPanel::setInputs(const IncomingWorkSummary &summary,
                                const std::optional<DelegatedWorkResult> &result)
{
    m_summary = summary;
    m_result = result;
    refresh();
}

std::vector<WorkDetailRow> WorkDetailPanel::rows() const
{
    std::vector<WorkDetailRow> rows;
    for (const auto &view : m_views) {
        rows.push_back(view.row);
    }
    return rows;
}

QWidget *WorkDetailPanel::rowWidget(int index) const
{
    // at() throws std::out_of_range for a bad index, and a negative one fails too as it converts
    // to a huge unsigned value.
    return m_views.at(index).widget;
}

QAbstractButton *WorkDetailPanel::rowButton(int index, int which) const
{
    // Only the row index is checked; which must be 0 or 1. The result is null where the row has no
    // such button.
    return m_views.at(index).buttons[which];
}

TextBlock *WorkDetailPanel::rowLabel(int index) const
{
    return m_views.at(index).label;
}

TextBlock *WorkDetailPanel::rowValue(int index) const
{
    return m_views.at(index).value;
}

// Compares kinds only, not contents. With heading, keyValue, textLine on screen and heading,
// textLine wanted, the match stops at 1: the last two views are deleted, and one textLine row is
// made at index 1.
void WorkDetailPanel::refresh()
{
    const auto rows = WorkDetailRows::build(m_summary, m_result, m_finalOutputShown, m_auditShown);
    // Rows keep their widgets while their kinds line up; from the first change on they are
    // made again, so the focus chain stays in reading order.
    std::size_t kept = 0;
    while (kept < rows.size() && kept < m_views.size()
           && m_views[kept].row.kind == rows[kept].kind) {
        ++kept;
    }
    while (m_views.size() > kept) {
        // Deleting the row's widget also takes it out of the layout and deletes its children.
        // Working from the back leaves the indexes of the kept rows unchanged.
        delete m_views.back().widget;
        m_views.pop_back();
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i >= m_views.size()) {
            // The view must be in the vector before createRow runs, as that looks it up by index
            // and reads its kind.
            m_views.push_back({.row = rows[i]});
            createRow(static_cast<int>(i));
        }
        // Kept rows take the new data too, so a later click acts on the current run or attachment.
        m_views[i].row = rows[i];
        updateRow(static_cast<int>(i));
    }
}

void WorkDetailPanel::createRow(int index)
{
    auto &view = m_views[index];
    auto *widget = new QWidget(this);
    auto *box = new QHBoxLayout(widget);
    box->setContentsMargins(0, 0, 0, 0);
    // The click handler captures the index and not a reference to the view, since growing the
    // vector can move its elements. The index stays right because rows are only added and removed
    // at the end.
    const auto buttonAt = [this, index](QAbstractButton *button, int which) {
        m_views[index].buttons[which] = button;
        connect(button, &QAbstractButton::clicked, this,
                [this, index, which] { onButton(index, which); });
        return button;
    };
    switch (view.row.kind) {
    case Kind::heading:
        view.label = textBlock(kHeadingStyle);
        box->addWidget(view.label);
        break;
    case Kind::keyValue:
    case Kind::runAction:
        view.label = textBlock(kLabelStyle);
        // Replaces the ignored policy from textBlock, so that the labels hold one width and the
        // values beside them line up.
        view.label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        view.label->setFixedWidth(kLabelColumnWidth);
        view.value = textBlock(kValueStyle);
        box->addWidget(view.label);
        box->addWidget(view.value, 1);
        if (view.row.kind == Kind::runAction) {
            box->addWidget(buttonAt(iconButton(u"open_in_new"_s, u"Open run"_s), 0));
        }
        break;
    case Kind::textLine:
    case Kind::finalOutput:
        view.value = textBlock(kValueStyle);
        box->addWidget(view.value);
        break;
    case Kind::attachment: {
        auto *icon = new QLabel;
        PaneFonts::showIcon(icon, u"attach_file"_s, ThemeRole::onSurfaceVariant, 18);
        box->addWidget(icon, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        // The styles are swapped on purpose of the layout here: the label is the main line and the
        // value the muted line below it.
        view.label = textBlock(kValueStyle);
        view.value = textBlock(kLabelStyle);
        texts->addWidget(view.label);
        texts->addWidget(view.value);
        box->addLayout(texts, 1);
        box->addWidget(buttonAt(iconButton(u"open_in_new"_s, u"Open attachment"_s), 0));
        break;
    }
    case Kind::finalOutputToggle:
        // Made without a text; updateRow sets it along with the arrow.
        box->addWidget(buttonAt(textButton(QString()), 0));
        box->addStretch(1);
        break;
    case Kind::buttons:
        box->addWidget(buttonAt(textButton(u"Open activity"_s), 0));
        box->addWidget(buttonAt(textButton(u"Audit"_s), 1));
        box->addStretch(1);
        break;
    }
    view.widget = widget;
    m_layout->addWidget(widget);
}

void WorkDetailPanel::updateRow(int index)
{
    auto &view = m_views[index];
    const auto &row = view.row;
    switch (row.kind) {
    case Kind::heading:
        setTextIfChanged(view.label, row.label);
        break;
    case Kind::keyValue:
    case Kind::runAction:
        setTextIfChanged(view.label, row.label);
        setTextIfChanged(view.value, row.value);
        // Set on each update and not at creation, because a kept row can gain or lose its emphasis
        // while its kind stays the same.
        view.value->setTextStyle(row.emphasised ? kErrorStyle : kValueStyle);
        break;
    case Kind::textLine:
    case Kind::finalOutput:
        setTextIfChanged(view.value, row.value);
        break;
    case Kind::attachment:
        setTextIfChanged(view.label, row.label);
        setTextIfChanged(view.value, row.value);
        break;
    case Kind::finalOutputToggle:
        view.buttons[0]->setText(row.label);
        view.buttons[0]->setIcon(PaneFonts::icon(row.expanded ? u"expand_less"_s : u"expand_more"_s,
                                                 ThemeRole::primary));
        break;
    case Kind::buttons:
        // Button 1 is the audit switch and shows its state by the arrow. Button 0 has nothing that
        // changes.
        view.buttons[1]->setIcon(PaneFonts::icon(row.expanded ? u"expand_less"_s : u"expand_more"_s,
                                                 ThemeRole::primary));
        break;
    }
}

void WorkDetailPanel::onButton(int index, int which)
{
    // A copy, because the action called below may lead to new inputs, and a refresh can delete the
    // view that a reference would point into.
    const WorkDetailRow row = m_views.at(index).row;
    switch (row.kind) {
    case Kind::runAction:
        if (m_actions.openRun) {
            m_actions.openRun(row.runId);
        }
        break;
    case Kind::attachment:
        // Needs both a handler and an attachment in the row; otherwise the click does nothing.
        if (m_actions.openAttachment && row.attachment) {
            m_actions.openAttachment(*row.attachment);
        }
        break;
    case Kind::finalOutputToggle:
        m_finalOutputShown = !m_finalOutputShown;
        // The clicked button lives through this refresh as long as the kinds of the rows up to and
        // including its own stay the same.
        refresh();
        break;
    case Kind::buttons:
        if (which == 0) {
            if (m_actions.openActivity) {
                m_actions.openActivity();
            }
        } else {
            m_auditShown = !m_auditShown;
            refresh();
        }
        break;
    default:
        break;
    }
}

} // namespace tovrin::ui
