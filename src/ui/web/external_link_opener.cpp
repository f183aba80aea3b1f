/*
 * Filters links by scheme and passes the accepted ones to the URL service in a coroutine that the
 * task scope runs. A failure is caught, reported through the callback and thrown again, so that
 * the scope learns of it too.
 */
#include "ui/web/external_link_opener.h"

#include "models/exceptions.h"
#include "services/system/external_url_service.h"
#include "ui/widgets/modal_dialog.h"
#include "ui/widgets/text_block.h"

#include <QApplication>
#include <QPushButton>

#include <optional>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

// An empty callback is replaced by the dialog here, so m_onFailure can later be called without a
// check.
ExternalLinkOpener::ExternalLinkOpener(ExternalUrlService &urls, FailureReport onFailure)
    : m_urls(urls)
    , m_onFailure(onFailure ? std::move(onFailure) : FailureReport(&showInActiveWindow))
{
}

bool ExternalLinkOpener::opensExternally(const QUrl &url)
{
    // A relative or empty URL has an empty scheme and is therefore refused.
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https" || scheme == u"mailto";
}

void ExternalLinkOpener::open(const QUrl &url)
{
    if (!opensExternally(url)) {
        return;
    }
    m_tasks.start(u"Opening a link"_s, openReporting(url.toString(QUrl::FullyEncoded)));
}

QCoro::Task<> ExternalLinkOpener::openReporting(QString url)
{
    // The message is carried out of the handler, so the report runs after the caught exception is
    // gone. Exceptions of other types leave the coroutine without a report.
    std::optional<QString> failure;
    try {
        co_await m_urls.open(std::move(url));
    } catch (const Exception &error) {
        failure = error.message();
    }
    if (failure) {
        // The report has to come first, since the throw ends the coroutine.
        m_onFailure(*failure);
        // The task scope logs it.
        throw Exception(*failure);
    }
}

void ExternalLinkOpener::showInActiveWindow(const QString &message)
{
    QWidget *window = QApplication::activeWindow();
    if (!window) {
        return;
    }
    auto *text = new TextBlock;
    text->setObjectName(u"linkFailure.text"_s);
    text->setTextStyle(TextStyle{.pixelSize = 14, .role = ThemeRole::onSurfaceVariant});
    text->setText(message);
    auto *dialog = new ModalDialog(u"The link could not be opened"_s, text);
    dialog->setObjectName(u"linkFailure.dialog"_s);
    QPushButton *close = dialog->addButton(u"Close"_s, ModalDialog::ButtonKind::filled);
    close->setObjectName(u"linkFailure.close"_s);
    QObject::connect(close, &QPushButton::clicked, dialog, &ModalDialog::cancel);
    dialog->setInitialFocus(close);
    dialog->open(window);
}

} // namespace tovrin::ui
