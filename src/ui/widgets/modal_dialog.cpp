/*
 * Shows a dialog as a child widget on a dimming layer over the window and lets a coroutine await
 * how it ends. open moves the dialog onto the scrim, follows the window's size and keeps the focus
 * inside. finish and cancel both go through end, which settles the outcome once, takes the scrim
 * down and emits finished. run listens for that signal before it opens the dialog and resumes its
 * coroutine through a queued call. m_done marks the end for good: an ended dialog cannot be opened
 * again.
 */
#include "ui/widgets/modal_dialog.h"

#include "ui/widgets/theme_roles.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <coroutine>
#include <memory>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

constexpr int kWindowMargin = 24;
// Each button carries its kind as a dynamic property, so restyle can recover it from the layout
// without a second list.
constexpr auto kKindProperty = "tovrinButtonKind";

// The dimmed layer over the window that holds the dialog.
class ModalScrim final : public QWidget
{
public:
    explicit ModalScrim(QWidget *window)
        : QWidget(window)
    {
        setObjectName(u"modal.scrim"_s);
        setAttribute(Qt::WA_NoSystemBackground);
        setGeometry(window->rect());
    }

    // Set by open, which also makes the dialog a child of the scrim, so deleting the scrim deletes
    // both.
    ModalDialog *dialog = nullptr;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0, 0, 0, ThemeRoles::current().dark ? 140 : 90));
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        event->accept();
        if (dialog && dialog->scrimMode() == ModalDialog::ScrimMode::cancelOnClick) {
            dialog->cancel();
        }
    }

    // Taken here, because an ignored event would travel on to the window, the scrim's parent.
    void mouseReleaseEvent(QMouseEvent *event) override { event->accept(); }
    void wheelEvent(QWheelEvent *event) override { event->accept(); }
};

// How a dialog ended, shared between its finished signal and the coroutine awaiting it. The
// coroutine resumes from the event loop, never inside the signal: the dialog may be in its
// destructor then.
struct ModalOutcome
{
    // Tells an ended dialog without an answer from one still open, since both have an empty
    // answer.
    bool done = false;
    std::optional<QVariant> answer;
    std::coroutine_handle<> waiting;
};

struct ModalOutcomeAwaiter
{
    std::shared_ptr<ModalOutcome> outcome;

    // A dialog that ended before the wait began has no handle to resume, so the coroutine must not
    // suspend then.
    bool await_ready() const noexcept { return outcome->done; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { outcome->waiting = handle; }
    std::optional<QVariant> await_resume() const { return outcome->answer; }
};

} // namespace

ModalDialog::ModalDialog(const QString &title, QWidget *content, ScrimMode mode)
    : m_mode(mode)
    , m_content(content)
{
    setObjectName(u"modal.dialog"_s);
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 18);
    layout->setSpacing(16);
    if (!title.isEmpty()) {
        m_title = new QLabel(title, this);
        m_title->setObjectName(u"modal.title"_s);
        m_title->setWordWrap(true);
        layout->addWidget(m_title);
    }
    if (content) {
        // The only item with a stretch factor, so spare height goes to the content and not to the
        // title or the buttons.
        layout->addWidget(content, 1);
    }
    m_buttons = new QHBoxLayout;
    m_buttons->setSpacing(8);
    // Pushes the buttons added after it to the right; addLeadingButton inserts in front of it and
    // so lands at the left.
    m_buttons->addStretch(1);
    layout->addLayout(m_buttons);
    restyle();
}

ModalDialog::~ModalDialog()
{
    // Taken off first, so that a focus change during the teardown does not call into the dialog.
    QObject::disconnect(m_focusWatch);
    // Its window went away first: whoever awaits it gets no answer rather than waiting forever.
    if (!m_done) {
        m_done = true;
        // Receivers get this from inside the destructor and must not use the dialog; the one in
        // run touches only the shared outcome.
        Q_EMIT finished(false, {});
    }
}

QPushButton *ModalDialog::addButton(const QString &text, ButtonKind kind)
{
    auto *button = new QPushButton(text, this);
    button->setProperty(kKindProperty, int(kind));
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoDefault(false);
    m_buttons->addWidget(button);
    // restyle finds the buttons through the layout, so the new one has to be in it by now.
    restyle();
    return button;
}

QPushButton *ModalDialog::addLeadingButton(const QString &text, ButtonKind kind)
{
    QPushButton *button = addButton(text, kind);
    m_buttons->removeWidget(button);
    // A second leading button lands to the left of the first.
    m_buttons->insertWidget(0, button);
    return button;
}

void ModalDialog::restyle()
{
    const ThemeRoles &roles = ThemeRoles::current();
    if (m_title) {
        QFont font = m_title->font();
        font.setPixelSize(20);
        font.setWeight(QFont::DemiBold);
        m_title->setFont(font);
        m_title->setStyleSheet(u"color: %1;"_s.arg(cssRgba(roles.onSurface)));
    }
    for (int i = 0; i < m_buttons->count(); ++i) {
        auto *button = qobject_cast<QPushButton *>(m_buttons->itemAt(i)->widget());
        // The stretch is an item without a widget.
        if (!button) {
            continue;
        }
        const auto kind = ButtonKind(button->property(kKindProperty).toInt());
        const bool destructive =
            kind == ButtonKind::destructive || kind == ButtonKind::filledDestructive;
        const bool filled = kind == ButtonKind::filled || kind == ButtonKind::filledDestructive;
        const QColor tone = destructive ? roles.error : roles.primary;
        const QColor onTone =
            destructive ? (roles.dark ? roles.surfaceContainerLowest : Qt::white) : roles.onPrimary;
        QColor hover = tone;
        hover.setAlphaF(filled ? 0.85f : 0.12f);
        // A disabled action must not look like one that can be pressed.
        QColor disabledFill = roles.onSurface;
        disabledFill.setAlphaF(filled ? 0.12f : 0.0f);
        QColor disabledText = roles.onSurface;
        disabledText.setAlphaF(0.38f);
        button->setStyleSheet(
            u"QPushButton { background: %1; color: %2; border: none; border-radius: 18px;"
            " padding: 8px 18px; min-height: 20px; font-weight: 600; }"
            " QPushButton:hover { background: %3; }"
            " QPushButton:focus { border: 2px solid %4; }"
            " QPushButton:disabled { background: %5; color: %6; }"_s.arg(
                filled ? cssRgba(tone) : u"transparent"_s, cssRgba(filled ? onTone : tone),
                cssRgba(hover), cssRgba(roles.onSurfaceVariant), cssRgba(disabledFill),
                cssRgba(disabledText)));
    }
}

void ModalDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ThemeRoles::current().surface);
    painter.drawRoundedRect(QRectF(rect()), 18, 18);
}

void ModalDialog::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        restyle();
    }
}

void ModalDialog::open(QWidget *host)
{
    // Opens at most once. Without a host nothing changes and the dialog stays with the caller.
    if (m_scrim || m_done || !host) {
        return;
    }
    QWidget *window = host->window();
    auto *scrim = new ModalScrim(window);
    scrim->dialog = this;
    // Has to be set before placeOnScrim, which returns at once without it.
    m_scrim = scrim;
    setParent(scrim);
    window->installEventFilter(this);
    placeOnScrim();
    scrim->show();
    scrim->raise();
    // setParent hides a widget, so the dialog needs a show of its own.
    show();

    QWidget *first = m_initialFocus;
    if (!first) {
        const QList<QWidget *> chain = focusChain();
        first = chain.isEmpty() ? this : chain.constFirst();
    }
    // A click on the dialog's bare surface can now give it the focus; Tab still passes it by, as
    // focusChain leaves the dialog itself out.
    setFocusPolicy(Qt::StrongFocus);
    first->setFocus(Qt::OtherFocusReason);
    m_focusWatch =
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
            // Focus that lands elsewhere in this window is brought back. Focus lost altogether
            // (now is null) or gone to another window, such as a popup, is left alone.
            if (now && isOpen() && now->window() == this->window() && now != this
                && !isAncestorOf(now) && !insideOtherDialog(now)) {
                const QList<QWidget *> chain = focusChain();
                (m_initialFocus    ? m_initialFocus
                 : chain.isEmpty() ? this
                                   : chain.constFirst())
                    ->setFocus(Qt::OtherFocusReason);
            }
        });
}

void ModalDialog::placeOnScrim()
{
    if (!m_scrim) {
        return;
    }
    QWidget *window = m_scrim->parentWidget();
    m_scrim->setGeometry(window->rect());
    const QSize size = sizeInWindow(window->size());
    setGeometry((window->width() - size.width()) / 2, (window->height() - size.height()) / 2,
                size.width(), size.height());
}

QSize ModalDialog::sizeInWindow(QSize windowSize)
{
    // The width is settled first because wrapped text makes the height depend on it. A window 500
    // wide leaves at most 452; one narrower than both margins gives 0, not a negative width.
    const int width =
        std::min(m_maxSize.width(), std::max(0, windowSize.width() - 2 * kWindowMargin));
    const int wanted = hasHeightForWidth() ? heightForWidth(width) : sizeHint().height();
    const int height = std::min(
        {wanted, m_maxSize.height(), std::max(0, windowSize.height() - 2 * kWindowMargin)});
    return {width, height};
}

bool ModalDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (m_scrim && watched == m_scrim->parentWidget() && event->type() == QEvent::Resize) {
        placeOnScrim();
    }
    return QFrame::eventFilter(watched, event);
}

void ModalDialog::finish(const QVariant &answer)
{
    end(true, answer);
}

void ModalDialog::cancel()
{
    end(false, {});
}

void ModalDialog::end(bool answered, const QVariant &answer)
{
    // The first ending wins: a later finish or cancel emits nothing.
    if (m_done) {
        return;
    }
    // Set before the scrim is hidden and the signal sent, so whatever they set off cannot end the
    // dialog twice, and the destructor stays silent.
    m_done = true;
    QObject::disconnect(m_focusWatch);
    if (m_scrim) {
        m_scrim->parentWidget()->removeEventFilter(this);
        m_scrim->hide();
        // Deferred, because this may run inside a click on one of the dialog's buttons or on the
        // scrim itself. A dialog never opened has no scrim to go with and deletes itself below.
        m_scrim->deleteLater();
    } else {
        deleteLater();
    }
    Q_EMIT finished(answered, answer);
}

bool ModalDialog::event(QEvent *event)
{
    const bool handled = QFrame::event(event);
    // Content that shows or hides parts changes the height the dialog needs.
    if (event->type() == QEvent::LayoutRequest) {
        placeOnScrim();
    }
    return handled;
}

void ModalDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        // Taken even when it does not cancel, so that Esc does not go on to the window underneath.
        event->accept();
        if (m_escapeCancels) {
            cancel();
        }
        return;
    }
    QFrame::keyPressEvent(event);
}

// Without this check the focus watch would pull the focus straight back out of the newer dialog.
bool ModalDialog::insideOtherDialog(const QWidget *widget) const
{
    // A dialog opened over this one (a question it asks) keeps the focus it takes.
    for (const QWidget *at = widget; at; at = at->parentWidget()) {
        const auto *dialog = qobject_cast<const ModalDialog *>(at);
        if (dialog && dialog != this && dialog->isOpen()) {
            return true;
        }
    }
    return false;
}

QList<QWidget *> ModalDialog::focusChain() const
{
    QList<QWidget *> chain;
    // Qt's focus chain is a ring through the whole window, so the walk ends when it is back at the
    // dialog and keeps only descendants that Tab can reach now.
    for (QWidget *widget = nextInFocusChain(); widget && widget != this;
         widget = widget->nextInFocusChain()) {
        if (isAncestorOf(widget) && widget->isVisibleTo(this) && widget->isEnabled()
            && (widget->focusPolicy() & Qt::TabFocus)) {
            chain.append(widget);
        }
    }
    return chain;
}

// A Tab that a child does not use itself climbs through its parents to here. Answering true in
// every case stops it from climbing on to the window, even when there is nothing to focus.
bool ModalDialog::focusNextPrevChild(bool next)
{
    const QList<QWidget *> chain = focusChain();
    if (chain.isEmpty()) {
        return true;
    }
    const qsizetype at = chain.indexOf(QApplication::focusWidget());
    const qsizetype size = chain.size();
    // Adding size - 1 steps back without going negative: with three widgets, back from 0 gives 2
    // and forward from 2 gives 0. Focus outside the chain starts at the first widget in either
    // direction.
    const qsizetype target = at < 0 ? 0 : (at + (next ? 1 : size - 1)) % size;
    chain.at(target)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

ModalDialog *ModalDialog::openIn(QWidget *widget)
{
    if (!widget) {
        return nullptr;
    }
    // An open dialog is a child of its scrim, not of the window, so the search has to go deeper
    // than direct children.
    for (ModalDialog *dialog : widget->window()->findChildren<ModalDialog *>()) {
        if (dialog->isOpen()) {
            return dialog;
        }
    }
    return nullptr;
}

QCoro::Task<std::optional<QVariant>> ModalDialog::run(QWidget *host, ModalDialog *dialog)
{
    if (!host) {
        // run takes the dialog over; without a host it could not open, so nothing would ever end
        // and delete it.
        delete dialog;
        co_return std::nullopt;
    }
    auto outcome = std::make_shared<ModalOutcome>();
    // Connected before open, so no ending is missed. The handler holds the outcome and not the
    // dialog, which may be in its destructor when this runs.
    connect(dialog, &ModalDialog::finished, qApp, [outcome](bool answered, const QVariant &answer) {
        outcome->done = true;
        if (answered) {
            outcome->answer = answer;
        }
        // Emptying the handle lets it be resumed only once. It is still empty if the dialog ends
        // before the coroutine suspends; await_ready then sees done.
        if (const std::coroutine_handle<> waiting = std::exchange(outcome->waiting, {})) {
            QMetaObject::invokeMethod(
                qApp, [waiting] { waiting.resume(); }, Qt::QueuedConnection);
        }
    });
    dialog->open(host);
    // A named awaiter: g++ 12 destroys a braced temporary inside co_await twice.
    ModalOutcomeAwaiter awaiter{outcome};
    std::optional<QVariant> answer = co_await awaiter;
    co_return answer;
}

} // namespace tovrin::ui
