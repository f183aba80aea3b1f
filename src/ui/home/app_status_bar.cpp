/*
 * Keeps a one-row bar in step with the chat page state and its update controller. Each changed
 * signal leads to showState, which refreshes the labels, progress bar and buttons; look picks the
 * background and icon, and paintEvent calls it again to fill the bar. Button clicks either call
 * the update controller directly or pass a coroutine through start to the controller's task
 * runner. The last applied look is cached in m_shownLook, so a theme change has to clear it before
 * showState can set styles and icons again.
 */
#include "ui/home/app_status_bar.h"

#include "controllers/home/app_update_controller.h"
#include "controllers/home/chat_page_state.h"
#include "models/exceptions.h"
#include "services/system/external_url_service.h"
#include "ui/widgets/button_style.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/text_block.h"
#include "ui/widgets/theme_roles.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

using UpdateState = AppUpdateController::UpdateUiState;
using Tone = ChatPageState::AppStatusTone;

constexpr int kIconSize = 18;

// A container colour: the accent laid over the surface.
QColor container(const QColor &surface, const QColor &accent, qreal share)
{
    // Moves each channel from the surface towards the accent by the given share: 0 gives the
    // surface, 1 the accent. With a share of 0.16, a surface channel of 1.0 and an accent channel
    // of 0.0 give 1.0 + (0.0 - 1.0) * 0.16 = 0.84. The share must stay within 0 to 1 to keep the
    // channels in range. The result is opaque, whatever the alpha of the inputs.
    return QColor::fromRgbF(surface.redF() + (accent.redF() - surface.redF()) * share,
                            surface.greenF() + (accent.greenF() - surface.greenF()) * share,
                            surface.blueF() + (accent.blueF() - surface.blueF()) * share);
}

} // namespace

AppStatusBar::AppStatusBar(ChatPageState &state, ExternalUrlService &urls, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_urls(urls)
{
    setObjectName(u"appStatusBar"_s);
    m_icon = new QLabel(this);
    m_icon->setObjectName(u"statusIcon"_s);
    m_icon->setFixedSize(kIconSize, kIconSize);

    m_message = new QLabel(this);
    m_message->setObjectName(u"statusMessage"_s);
    m_message->setFont(TextStyle{13, QFont::Medium}.apply(font()));
    // Status texts can carry error messages from elsewhere; as plain text, angle brackets in them
    // show literally and are not taken for markup.
    m_message->setTextFormat(Qt::PlainText);
    m_updateText = new QLabel(this);
    m_updateText->setObjectName(u"updateStatusText"_s);
    m_updateText->setFont(TextStyle{13, QFont::DemiBold}.apply(font()));
    m_updateText->setTextFormat(Qt::PlainText);
    m_errorDetail = new TextBlock(this);
    m_errorDetail->setObjectName(u"updateErrorDetail"_s);
    m_errorDetail->setTextStyle(TextStyle{12, QFont::Normal, ThemeRole::onSurfaceVariant});
    m_errorDetail->setMaximumLines(2);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(u"updateProgress"_s);
    m_progress->setFixedHeight(4);
    m_progress->setTextVisible(false);

    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(m_message);
    column->addWidget(m_updateText);
    column->addWidget(m_errorDetail);
    column->addWidget(m_progress);

    m_releaseNotes = new QPushButton(u"Release Notes"_s, this);
    m_dismiss = new QPushButton(u"Dismiss"_s, this);
    m_retry = new QPushButton(u"Retry"_s, this);
    m_restart = new QPushButton(u"Restart"_s, this);
    m_releaseNotes->setObjectName(u"releaseNotesButton"_s);
    m_dismiss->setObjectName(u"dismissButton"_s);
    m_retry->setObjectName(u"retryButton"_s);
    m_restart->setObjectName(u"restartButton"_s);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 8, 14, 8);
    layout->setSpacing(10);
    layout->addWidget(m_icon, 0, Qt::AlignVCenter);
    layout->addLayout(column, 1);
    // The list order is the order on screen from left to right. Hidden buttons take no room in the
    // layout, so showState only has to switch their visibility.
    for (QPushButton *button : {m_releaseNotes, m_dismiss, m_retry, m_restart}) {
        layout->addWidget(button, 0, Qt::AlignVCenter);
    }

    AppUpdateController &update = m_state.appUpdate();
    connect(m_releaseNotes, &QPushButton::clicked, this, [this] {
        // The address is read at the time of the click, so it belongs to the controller's current
        // state and not to the one at construction. Without an address the click does nothing.
        if (const std::optional<QString> url = m_state.appUpdate().releaseNotesUrl()) {
            start(u"Opening the release notes"_s, openReleaseNotes(*url));
        }
    });
    // Unlike its neighbours this is a plain synchronous call with the controller as receiver, so
    // it needs no task.
    connect(m_dismiss, &QPushButton::clicked, &update,
            &AppUpdateController::clearTransientUpdateStatus);
    connect(m_retry, &QPushButton::clicked, this, [this] {
        start(u"Retrying the update"_s, m_state.appUpdate().retryBackgroundUpdate());
    });
    connect(m_restart, &QPushButton::clicked, this, [this] {
        start(u"Restarting to install the update"_s, m_state.appUpdate().restartToInstallUpdate());
    });
    connect(&m_state, &ChatPageState::changed, this, &AppStatusBar::showState);
    // Nothing has been signalled yet, so the first look and contents are set by hand. Both calls
    // touch the child widgets and must come after all of them have been made.
    restyle();
    showState();
}

AppStatusBar::~AppStatusBar() = default;

bool AppStatusBar::inUpdateMode() const
{
    return m_state.appUpdate().inUpdateMode();
}

AppStatusBar::Look AppStatusBar::look() const
{
    const ThemeRoles &roles = ThemeRoles::current();
    // The accent gets twice the share in a dark theme, 0.32 against 0.16.
    const qreal share = roles.dark ? 0.32 : 0.16;
    const Look neutral{roles.surfaceContainerLow, roles.onSurface, QString()};
    // Shared by both modes: a failed update and a status message with the error tone look the
    // same.
    const Look error{container(roles.surface, roles.error, share), roles.onSurface,
                     u"error_outline"_s};
    // The update flow takes precedence: while it is active, the tone of the status message has no
    // effect on the look.
    if (inUpdateMode()) {
        switch (m_state.appUpdate().updateUiState()) {
        case UpdateState::failed:
            return error;
        case UpdateState::readyToRestart:
            return {roles.primaryContainer, roles.onSurface, u"restart_alt"_s};
        // Covers every update state but failed and readyToRestart, such as checking, available,
        // downloading and installing.
        default:
            return {roles.surfaceContainerLow, roles.onSurface, u"system_update"_s};
        }
    }
    switch (m_state.appStatusTone()) {
    case Tone::error:
        return error;
    case Tone::success:
        return {container(roles.surface, roles.green, share), roles.onSurface, u"check_circle"_s};
    case Tone::neutral:
        break;
    }
    return neutral;
}

void AppStatusBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The background is painted here and not by a style sheet, so a new look appears only after
    // the bar itself is repainted. The one-pixel line along the top goes on after the fill, which
    // would otherwise cover it.
    painter.fillRect(rect(), look().background);
    painter.fillRect(QRect(0, 0, width(), 1), ThemeRoles::current().outlineVariant);
}

void AppStatusBar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        restyle();
        // The key holds neither the restart icon's colour nor every theme role, so it could come
        // out equal under the new theme. An empty key never matches, because a real one starts
        // with the text colour rule, and so showState has to set everything again.
        m_shownLook.clear();
        showState();
    }
}

void AppStatusBar::restyle()
{
    const ThemeRoles &roles = ThemeRoles::current();
    ButtonStyle::apply(m_releaseNotes, ButtonLook::text);
    ButtonStyle::apply(m_dismiss, ButtonLook::text);
    ButtonStyle::apply(m_retry, ButtonLook::raised);
    ButtonStyle::apply(m_restart, ButtonLook::raised);
    m_progress->setStyleSheet(u"QProgressBar { border: none; border-radius: 2px; background: %1; }"
                              "QProgressBar::chunk { border-radius: 2px; background: %2; }"_s.arg(
                                  cssRgba(roles.outlineVariant), cssRgba(roles.primary)));
}

void AppStatusBar::showState()
{
    const AppUpdateController &update = m_state.appUpdate();
    const Look shown = look();
    // Styles and icons are set again only when they change: the home screen repaints on every
    // streamed delta, and a style sheet set anew re-polishes its widget.
    const QString textColour = u"color: %1;"_s.arg(cssRgba(shown.foreground));
    // Joins everything the cached styling depends on into one string: text colour, background,
    // icon name and pixel ratio. If the tone goes from neutral to success, background and icon
    // name differ and the styling is redone; if only the message text changes, the key stays equal
    // and it is skipped. The pixel ratio is included because the icon is a pixmap rendered for one
    // scale and would not fit a screen with another.
    const QString lookKey =
        textColour + cssRgba(shown.background) + shown.icon + QString::number(devicePixelRatioF());
    const bool restyled = lookKey != m_shownLook;
    if (restyled) {
        m_shownLook = lookKey;
        m_message->setStyleSheet(textColour);
        m_updateText->setStyleSheet(textColour);
        m_icon->setVisible(!shown.icon.isEmpty());
        if (!shown.icon.isEmpty()) {
            m_icon->setPixmap(PaneFonts::icon(shown.icon, shown.foreground)
                                  .pixmap(QSize(kIconSize, kIconSize), devicePixelRatioF()));
        }
        // Not part of the current look, but coloured by the theme, so it is renewed in the same
        // step; a palette change gets here through the cleared key.
        m_restart->setIcon(PaneFonts::icon(u"restart_alt"_s, ThemeRole::onPrimary));
    }

    const bool updating = update.inUpdateMode();
    const UpdateState state = update.updateUiState();
    const QString message = m_state.appStatusMessage().value_or(QString());
    // The text is set even while the label is hidden, so it is up to date when update mode ends.
    // Either the message or the update text can show, never both, as their conditions on updating
    // exclude each other.
    m_message->setText(message);
    m_message->setVisible(!updating && !message.isEmpty());

    const QString updateText = update.updateStatusMessage().value_or(QString());
    m_updateText->setText(updateText);
    m_updateText->setVisible(updating && !updateText.isEmpty());
    const QString detail = update.updateErrorDetail().value_or(QString());
    m_errorDetail->setText(detail);
    m_errorDetail->setVisible(updating && !detail.isEmpty());

    // States in which work is running. The others, such as available or failed, show no progress
    // bar.
    const bool busy = state == UpdateState::checking || state == UpdateState::downloading
                      || state == UpdateState::installing;
    m_progress->setVisible(updating && busy);
    const std::optional<double> progress = update.updateProgress();
    // The fraction is scaled to thousandths so that the bar moves smoothly: 0.425 becomes 425 of
    // 1000. Only a download with a known fraction gets a fixed range; a range of 0 to 0 is Qt's
    // busy indicator.
    if (state == UpdateState::downloading && progress) {
        m_progress->setRange(0, 1000);
        m_progress->setValue(qRound(*progress * 1000));
    } else {
        // No value: the bar runs.
        m_progress->setRange(0, 0);
    }

    // Depends on the address alone, not on the update state.
    m_releaseNotes->setVisible(update.releaseNotesUrl().has_value());
    // A failed update offers Dismiss and Retry, an available one only Dismiss, and one that is
    // ready only Restart.
    const bool failed = updating && state == UpdateState::failed;
    m_dismiss->setVisible(failed || (updating && state == UpdateState::available));
    m_retry->setVisible(failed);
    const bool ready = updating && state == UpdateState::readyToRestart;
    m_restart->setVisible(ready);
    m_restart->setText(update.updateRequired() ? u"Restart Now"_s : u"Restart"_s);
    if (restyled) {
        // Setting label texts repaints the labels but not the bar's own background. The explicit
        // this is needed because the local variable update hides QWidget::update.
        this->update();
    }
}

QCoro::Task<> AppStatusBar::openReleaseNotes(QString url)
{
    // The bar can be destroyed while the browser request is pending. The guard lives in the
    // coroutine frame and is checked before m_state is reached through this. The address is taken
    // by value for the same reason: a reference could dangle after the suspension.
    const QPointer<AppStatusBar> self(this);
    std::optional<QString> failure;
    try {
        co_await m_urls.open(std::move(url));
    } catch (const Exception &error) {
        failure = error.message();
    }
    if (failure && self) {
        m_state.setAppStatusMessage(*failure, ChatPageState::AppStatusTone::error);
    }
}

void AppStatusBar::start(const QString &what, QCoro::Task<> task)
{
    // QCoro tasks run eagerly, so the work has already begun, up to its first suspension, when the
    // task is handed over here.
    m_state.appUpdate().tasks().start(what, std::move(task));
}

} // namespace tovrin::ui
