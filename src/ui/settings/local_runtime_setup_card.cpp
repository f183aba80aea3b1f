/*
 * Builds a settings card once, with a title, a status line, three check rows, two message lines
 * and three buttons, and rewrites its contents whenever setStatus() is called. Clicks leave
 * through the callbacks given at construction; the card acts on none of them itself. setStatus()
 * keeps the state and the three marks so that showMarks() and paintEvent() can draw them again
 * later, when a palette change comes without a new status.
 */
#include "ui/settings/local_runtime_setup_card.h"

#include "controllers/settings/local_runtime_setup_card_rules.h"
#include "ui/widgets/button_style.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/theme_roles.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

constexpr int kMarkSize = 18;

// The label has no parent yet; adding it to the card's layout hands it over. Its colour is left to
// restyle(), since it depends on the theme.
QLabel *smallText(const QString &objectName)
{
    auto *label = new QLabel;
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(TextStyle{.pixelSize = 12}.apply(label->font()));
    return label;
}

} // namespace

LocalRuntimeSetupCard::LocalRuntimeSetupCard(Callbacks callbacks, QWidget *parent)
    : QWidget(parent)
    , m_callbacks(std::move(callbacks))
{
    setObjectName(u"runtime.card"_s);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(8);

    auto *title = new QLabel(u"Local Runtime Setup"_s);
    title->setObjectName(u"runtime.title"_s);
    title->setFont(TextStyle{.pixelSize = 15, .weight = QFont::DemiBold}.apply(title->font()));
    column->addWidget(title);
    m_line = new QLabel;
    m_line->setObjectName(u"runtime.line"_s);
    m_line->setTextFormat(Qt::PlainText);
    m_line->setWordWrap(true);
    m_line->setProperty("tovrinRole", u"secondary"_s);
    column->addWidget(m_line);

    // Row i's mark, text and flag share the index i across m_marks, m_rowTexts and m_marked, so
    // the three lists must keep the same length and order.
    for (int i = 0; i < 3; ++i) {
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        auto *mark = new QLabel;
        mark->setObjectName(u"runtime.mark.%1"_s.arg(i));
        mark->setFixedSize(kMarkSize, kMarkSize);
        auto *text = new QLabel;
        text->setObjectName(u"runtime.row.%1"_s.arg(i));
        text->setTextFormat(Qt::PlainText);
        row->addWidget(mark);
        row->addWidget(text, 1);
        column->addLayout(row);
        m_marks.append(mark);
        m_rowTexts.append(text);
    }
    // The third row names the model, so its text waits for setStatus().
    m_rowTexts[0]->setText(u"Ollama installed"_s);
    m_rowTexts[1]->setText(u"Ollama service reachable"_s);

    m_message = smallText(u"runtime.message"_s);
    column->addWidget(m_message);
    m_detail = smallText(u"runtime.detail"_s);
    column->addWidget(m_detail);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_setUp = new QPushButton;
    m_setUp->setObjectName(u"runtime.set_up"_s);
    m_retry = new QPushButton(u"Retry Check"_s);
    m_retry->setObjectName(u"runtime.retry"_s);
    m_manualInstall = new QPushButton(u"Manual Install"_s);
    m_manualInstall->setObjectName(u"runtime.manual_install"_s);
    // Without this, Return in a surrounding dialog could press one of these buttons.
    for (QPushButton *button : {m_setUp, m_retry, m_manualInstall}) {
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
    // Wraps a callback so that an empty one makes the click do nothing; calling an empty
    // std::function would throw std::bad_function_call.
    const auto forward = [](const std::function<void()> &callback) {
        return [callback] {
            if (callback) {
                callback();
            }
        };
    };
    connect(m_setUp, &QPushButton::clicked, this, forward(m_callbacks.setUp));
    connect(m_retry, &QPushButton::clicked, this, forward(m_callbacks.retry));
    connect(m_manualInstall, &QPushButton::clicked, this, forward(m_callbacks.manualInstall));
    // Both calls use the labels and buttons made above, so they come last. The default status
    // fills the card until the owner passes a real one.
    restyle();
    setStatus(OllamaSetupStatus(), false);
}

void LocalRuntimeSetupCard::setStatus(const OllamaSetupStatus &status, bool busy)
{
    m_state = status.state;
    m_line->setText(localRuntimeSetupLine(status));
    m_rowTexts[2]->setText(status.model + u" downloaded"_s);
    // Same order as the rows: installed, reachable, model downloaded.
    m_marked = {status.installed, status.reachable, status.modelAvailable};
    m_message->setText(status.message);
    // The trimmed copy only decides visibility: a detail of blanks and line breaks hides the line,
    // while a real one is shown untrimmed.
    const QString detail = status.detail.value_or(QString()).trimmed();
    m_detail->setText(status.detail.value_or(QString()));
    m_detail->setVisible(!detail.isEmpty());
    m_setUp->setText(localRuntimeSetupButtonLabel(status, busy));
    for (QPushButton *button : {m_setUp, m_retry, m_manualInstall}) {
        button->setEnabled(!busy);
    }
    showMarks();
    // The border depends on m_state and is painted by the card itself, so it needs its own
    // repaint.
    update();
}

void LocalRuntimeSetupCard::showMarks()
{
    for (int i = 0; i < m_marks.size(); ++i) {
        const bool marked = m_marked.at(i);
        PaneFonts::showIcon(m_marks[i], marked ? u"check_circle"_s : u"radio_button_unchecked"_s,
                            marked ? ThemeRole::primary : ThemeRole::onSurfaceVariant, kMarkSize);
    }
}

// Icons and style sheets hold fixed colours once made, so they are made again here from the
// current theme.
void LocalRuntimeSetupCard::restyle()
{
    const ThemeRoles &roles = ThemeRoles::current();
    showMarks();
    m_message->setStyleSheet(u"color: "_s + cssRgba(roles.onSurfaceVariant) + u";"_s);
    m_detail->setStyleSheet(u"color: "_s + cssRgba(roles.error) + u";"_s);
    ButtonStyle::apply(m_setUp, ButtonLook::raised);
    ButtonStyle::apply(m_retry, ButtonLook::outlined);
    ButtonStyle::apply(m_manualInstall, ButtonLook::outlined);
}

void LocalRuntimeSetupCard::paintEvent(QPaintEvent *)
{
    const ThemeRoles &roles = ThemeRoles::current();
    const bool ready = m_state == OllamaSetupState::ready;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ready ? roles.primary : roles.outlineVariant, ready ? 1.5 : 1));
    painter.setBrush(Qt::NoBrush);
    // The inset of 1 keeps the thicker border inside the widget: half of the 1.5 pen is 0.75,
    // which leaves 0.25 to the edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
}

void LocalRuntimeSetupCard::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        restyle();
    }
}

} // namespace tovrin::ui
