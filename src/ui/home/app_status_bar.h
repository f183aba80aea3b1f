#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tovrin {
class ChatPageState;
class ExternalUrlService;
} // namespace tovrin

namespace tovrin::ui {

class TextBlock;

// The line at the bottom of the home screen: the status message in its tone, or, while the
// update flow is not idle, the update's text, error detail, progress and buttons.
class AppStatusBar final : public QWidget
{
    Q_OBJECT

public:
    // The background, foreground and icon of the bar's current case; no icon is an empty name.
    struct Look
    {
        QColor background;
        QColor foreground;
        QString icon;
    };

    AppStatusBar(ChatPageState &state, ExternalUrlService &urls, QWidget *parent = nullptr);
    ~AppStatusBar() override;

    Look look() const;
    bool inUpdateMode() const;

    QLabel *iconLabel() const { return m_icon; }
    QLabel *messageLabel() const { return m_message; }
    QLabel *updateLabel() const { return m_updateText; }
    TextBlock *errorDetail() const { return m_errorDetail; }
    QProgressBar *progressBar() const { return m_progress; }
    QPushButton *releaseNotesButton() const { return m_releaseNotes; }
    QPushButton *dismissButton() const { return m_dismiss; }
    QPushButton *retryButton() const { return m_retry; }
    QPushButton *restartButton() const { return m_restart; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void showState();
    void restyle();
    void start(const QString &what, QCoro::Task<> task);
    // Opens the release notes; a browser that cannot be opened is told in the status bar.
    QCoro::Task<> openReleaseNotes(QString url);

    ChatPageState &m_state;
    ExternalUrlService &m_urls;
    QLabel *m_icon = nullptr;
    QLabel *m_message = nullptr;
    QLabel *m_updateText = nullptr;
    TextBlock *m_errorDetail = nullptr;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_releaseNotes = nullptr;
    QPushButton *m_dismiss = nullptr;
    QPushButton *m_retry = nullptr;
    QPushButton *m_restart = nullptr;
    // The colours, icon and pixel ratio the labels and icons were last set for.
    QString m_shownLook;
};

} // namespace tovrin::ui
