#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

namespace tovrin {

// Root of every failure the services raise. The message is kept as QString; what() gives UTF-8.
class Exception : public std::runtime_error
{
public:
    explicit Exception(const QString &message);

    const QString &message() const { return m_message; }
    // The form the error takes inside a message, log line or tool result.
    virtual QString toText() const;

private:
    QString m_message;
};

// A call made in the wrong state ("Bad state: <msg>").
class StateError : public Exception
{
public:
    using Exception::Exception;
    QString toText() const override;
};

// Bad input from the caller ("Invalid argument(s): <msg>").
class ArgumentError : public Exception
{
public:
    using Exception::Exception;
    QString toText() const override;
};

// A malformed document or reply ("FormatException: <msg>").
class FormatException : public Exception
{
public:
    using Exception::Exception;
    QString toText() const override;
};

// A skill file that is malformed, blank or missing ("SkillFormatException: <msg>").
class SkillFormatException : public FormatException
{
public:
    using FormatException::FormatException;
    QString toText() const override;
};

// An operation that ran out of time ("TimeoutException: <msg>").
class TimeoutException : public Exception
{
public:
    using Exception::Exception;
    QString toText() const override;
};

// A JSON-RPC reply that carries "error": the error value as the peer sent it, whose text form is
// the value's own (a map reads "{code: -32601, message: Method not found}").
class JsonRpcError : public Exception
{
public:
    explicit JsonRpcError(QString errorText);
    QString toText() const override;
};

// A reply with a failing HTTP status ("HttpException: HTTP <status>: <message>, uri = <url>").
class HttpException : public Exception
{
public:
    HttpException(int status, const QString &body, const QString &url, const QString &message = {});

    int status() const { return m_status; }
    const QString &body() const { return m_body; }
    const QString &url() const { return m_url; }
    QString toText() const override;

private:
    int m_status;
    QString m_body;
    QString m_url;
};

// A request that ended without an HTTP status or broke off on the way
// ("Exception: Request to <url> failed: <network error>").
class NetworkException : public Exception
{
public:
    NetworkException(const QString &url, const QString &networkError);

    const QString &url() const { return m_url; }
    // The network's own description of the failure.
    const QString &networkError() const { return m_networkError; }

private:
    QString m_url;
    QString m_networkError;
};

// A failed operating-system call carrying its native error code
// ("PlatformException: <msg> (error code <n>)").
class PlatformException : public Exception
{
public:
    PlatformException(const QString &message, qint64 errorCode);

    qint64 errorCode() const { return m_errorCode; }
    QString toText() const override;

private:
    qint64 m_errorCode;
};

// A failed file-system operation on a path ("FileSystemException: <msg>, path = '<path>'"),
// optionally carrying the operating-system error behind it
// ("..., path = '<path>' (OS Error: <os message>, errno = <code>)").
class FileSystemException : public Exception
{
public:
    FileSystemException(const QString &message, const QString &path);
    FileSystemException(const QString &message, const QString &path, const QString &osMessage,
                        qint64 osErrorCode);

    const QString &path() const { return m_path; }
    // Empty when no operating-system error was given.
    const QString &osMessage() const { return m_osMessage; }
    qint64 osErrorCode() const { return m_osErrorCode; }
    QString toText() const override;

private:
    QString m_path;
    QString m_osMessage;
    qint64 m_osErrorCode = 0;
};

// A remote MCP server that needs OAuth sign-in, or a sign-in, code exchange or refresh that
// failed. Its text form is the message alone.
class McpOAuthRequiredException : public Exception
{
public:
    using Exception::Exception;
    QString toText() const override;
};

// A model turn stopped by its cancellation predicate. It carries no message: callers recognise it
// by its type ("ExecutionCancelledException").
class ExecutionCancelledException : public Exception
{
public:
    ExecutionCancelledException();
    QString toText() const override;
};

// A planner turn the person stopped; its text form is "Planner turn was stopped.".
class PlannerTurnCancelledException : public Exception
{
public:
    PlannerTurnCancelledException();
    QString toText() const override;
};

// A call to the maker's cloud that the screens report with its own message, optionally carrying
// the HTTP status of a rejected request. Its text form is the message alone.
class CloudRequestException : public Exception
{
public:
    explicit CloudRequestException(const QString &message,
                                   std::optional<int> statusCode = std::nullopt);

    const std::optional<int> &statusCode() const { return m_statusCode; }
    QString toText() const override;

private:
    std::optional<int> m_statusCode;
};

// A feedback report that could not be sent.
class FeedbackSubmissionException : public CloudRequestException
{
public:
    using CloudRequestException::CloudRequestException;
};

// Run Console output or an access change that could not be mirrored to the companion app.
class RemoteRunConsolePublishException : public CloudRequestException
{
public:
    using CloudRequestException::CloudRequestException;
};

// A sender's file that could not be attached to exchanged work. Its code ("invalid_attachment",
// "attachment_missing", "folder_attachment_unsupported") and message become those of the failed
// delivery.
class WorkAttachmentException : public Exception
{
public:
    WorkAttachmentException(const QString &code, const QString &message);

    const QString &code() const { return m_code; }

private:
    QString m_code;
};

// The text form of any caught exception: our own kinds as above, anything else by what().
QString errorText(const std::exception &error);
// The text form of the exception in flight; call only inside a catch block.
QString currentErrorText();

} // namespace tovrin
