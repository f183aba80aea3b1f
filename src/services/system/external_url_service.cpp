/*
 * Hands links to the system's opener after checking their scheme, and shows files in the file
 * manager. Opening a link and building its launch command share one check, which trims the URL and
 * returns the form to use from then on. Argument errors leave open() unchanged, while failures of
 * the opener are reworded to include the address.
 */
#include "services/system/external_url_service.h"

#include "models/exceptions.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// Lower case, because checkedUrl lowers the scheme before the lookup; "HTTPS" therefore passes.
const QStringList kAllowedSchemes = {u"http"_s, u"https"_s, u"mailto"_s};

// The scheme as written at the start of the URL, or none when the URL does not begin with one.
QString schemeOf(const QString &url)
{
    // "mailto:someone" gives "mailto", and "localhost:8080" gives "localhost", which checkedUrl
    // then rejects. Text without a leading scheme gives an empty string, reported as "(none)".
    static const QRegularExpression scheme(u"^([A-Za-z][A-Za-z0-9+.\\-]*):"_s);
    const QRegularExpressionMatch match = scheme.match(url);
    return match.hasMatch() ? match.captured(1) : QString();
}

} // namespace

ExternalUrlService::ExternalUrlService()
    : ExternalUrlService(platform::ShellOpener::create())
{
}

ExternalUrlService::ExternalUrlService(std::unique_ptr<platform::ShellOpener> opener)
    : m_opener(std::move(opener))
{
}

ExternalUrlService::~ExternalUrlService() = default;

QString ExternalUrlService::checkedUrl(const QString &url)
{
    const QString trimmed = url.trimmed();
    if (trimmed.isEmpty()) {
        throw ArgumentError(u"URL cannot be empty."_s);
    }
    const QString scheme = schemeOf(trimmed);
    if (!kAllowedSchemes.contains(scheme.toLower())) {
        throw ArgumentError(
            u"Unsupported URL scheme: %1"_s.arg(scheme.isEmpty() ? u"(none)"_s : scheme));
    }
    return trimmed;
}

platform::LaunchCommand ExternalUrlService::browserLaunchCommand(const QString &url)
{
    return platform::ShellOpener::urlLaunchCommand(checkedUrl(url));
}

// The URL is taken by value, so the coroutine owns it across the suspension.
QCoro::Task<> ExternalUrlService::open(QString url)
{
    const QString checked = checkedUrl(url);
    std::optional<QString> failure;
    try {
        co_await m_opener->openUrlReporting(checked);
    } catch (const Exception &error) {
        failure = error.message();
    }
    // The two-argument arg() fills both places in one pass. Chained calls could take a "%2" inside
    // the failure text for a place to fill.
    if (failure) {
        // Shown where the user asked for the page, who can still open it by hand.
        throw Exception(
            u"The browser could not be opened (%1). Open this address in a browser: %2"_s.arg(
                *failure, checked));
    }
}

QCoro::Task<> ExternalUrlService::revealPath(QString path)
{
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty()) {
        throw ArgumentError(u"Path cannot be empty."_s);
    }
    co_await m_opener->revealPath(trimmed);
}

} // namespace tovrin
