/*
 * Diverts Qt's log messages into a list through a process-wide handler, without passing them on to
 * the previous one.
 */
#include "log_capture.h"

namespace tovrin::test {

namespace {

// Qt's handler is a plain function with no context argument, so it finds the capture through this
// pointer.
LogCapture *g_active = nullptr;

} // namespace

LogCapture::LogCapture()
{
    g_active = this;
    m_previous = qInstallMessageHandler(&LogCapture::handle);
}

LogCapture::~LogCapture()
{
    // The handler goes back before the pointer is cleared, the reverse of construction.
    qInstallMessageHandler(m_previous);
    g_active = nullptr;
}

bool LogCapture::contains(const QString &fragment) const
{
    for (const QString &message : m_messages) {
        if (message.contains(fragment)) {
            return true;
        }
    }
    return false;
}

void LogCapture::handle(QtMsgType, const QMessageLogContext &, const QString &message)
{
    if (g_active) {
        g_active->m_messages.append(message);
    }
}

} // namespace tovrin::test
