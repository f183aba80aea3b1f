/*
 * Each constructor settles an exception's bare message, and toText() later builds the display text
 * from it, either with a prefix for the kind or as the message alone. A kind that overrides
 * nothing, such as NetworkException, shows the base's "Exception: " prefix. errorText() chooses
 * between that virtual text and what(), and currentErrorText() hands it the exception in flight.
 */
#include "models/exceptions.h"

#include <utility>

using namespace Qt::StringLiterals;

namespace tovrin {

Exception::Exception(const QString &message)
    : std::runtime_error(message.toStdString())
    , m_message(message)
{
}

QString Exception::toText() const
{
    return u"Exception: "_s + m_message;
}

QString StateError::toText() const
{
    return u"Bad state: "_s + message();
}

QString ArgumentError::toText() const
{
    return u"Invalid argument(s): "_s + message();
}

QString FormatException::toText() const
{
    return u"FormatException: "_s + message();
}

// Replaces the inherited "FormatException: " prefix, while a handler for FormatException still
// catches this kind.
QString SkillFormatException::toText() const
{
    return u"SkillFormatException: "_s + message();
}

QString TimeoutException::toText() const
{
    return u"TimeoutException: "_s + message();
}

JsonRpcError::JsonRpcError(QString errorText)
    : Exception(std::move(errorText))
{
}

QString JsonRpcError::toText() const
{
    return message();
}

// An empty message is built from status and body: 404 with "gone" gives "HTTP 404: gone". The body
// goes in last, so a "%1" inside it stays as it is.
HttpException::HttpException(int status, const QString &body, const QString &url,
                             const QString &message)
    : Exception(message.isEmpty() ? u"HTTP %1: %2"_s.arg(status).arg(body) : message)
    , m_status(status)
    , m_body(body)
    , m_url(url)
{
}

QString HttpException::toText() const
{
    return u"HttpException: "_s + message() + u", uri = "_s + m_url;
}

// Both values go in with one arg() call. Chained calls would take a "%2F" in the URL for the
// second placeholder.
NetworkException::NetworkException(const QString &url, const QString &networkError)
    : Exception(u"Request to %1 failed: %2"_s.arg(url, networkError))
    , m_url(url)
    , m_networkError(networkError)
{
}

WorkAttachmentException::WorkAttachmentException(const QString &code, const QString &message)
    : Exception(message)
    , m_code(code)
{
}

PlatformException::PlatformException(const QString &message, qint64 errorCode)
    : Exception(message)
    , m_errorCode(errorCode)
{
}

QString PlatformException::toText() const
{
    return u"PlatformException: %1 (error code %2)"_s.arg(message()).arg(m_errorCode);
}

CloudRequestException::CloudRequestException(const QString &message, std::optional<int> statusCode)
    : Exception(message)
    , m_statusCode(statusCode)
{
}

QString McpOAuthRequiredException::toText() const
{
    return message();
}

QString CloudRequestException::toText() const
{
    return message();
}

FileSystemException::FileSystemException(const QString &message, const QString &path)
    : Exception(message)
    , m_path(path)
{
}

FileSystemException::FileSystemException(const QString &message, const QString &path,
                                         const QString &osMessage, qint64 osErrorCode)
    : Exception(message)
    , m_path(path)
    , m_osMessage(osMessage)
    , m_osErrorCode(osErrorCode)
{
}

QString FileSystemException::toText() const
{
    QString text = u"FileSystemException: %1, path = '%2'"_s.arg(message(), m_path);
    // The message alone decides: with an empty OS message the code is left out too, even when it
    // is not 0.
    if (!m_osMessage.isEmpty()) {
        text += u" (OS Error: %1, errno = %2)"_s.arg(m_osMessage).arg(m_osErrorCode);
    }
    return text;
}

ExecutionCancelledException::ExecutionCancelledException()
    : Exception(QString())
{
}

// The message is empty, so the type name is what keeps logs from showing a blank.
QString ExecutionCancelledException::toText() const
{
    return u"ExecutionCancelledException"_s;
}

PlannerTurnCancelledException::PlannerTurnCancelledException()
    : Exception(u"Planner turn was stopped."_s)
{
}

QString PlannerTurnCancelledException::toText() const
{
    return message();
}

QString errorText(const std::exception &error)
{
    // The pointer cast gives null for a foreign exception, which then falls through to what().
    if (const auto *own = dynamic_cast<const Exception *>(&error)) {
        return own->toText();
    }
    return QString::fromUtf8(error.what());
}

QString currentErrorText()
{
    // Rethrowing lets the handlers below sort the exception by type. With none in flight, throw
    // ends the program and the catch-all does not help.
    try {
        throw;
    } catch (const std::exception &error) {
        return errorText(error);
    } catch (...) {
        return u"Unknown error"_s;
    }
}

} // namespace tovrin
