#include "log_capture.h"

#include <QtGlobal>

namespace tovrin::test {

namespace {

QStringList g_captured;
QtMessageHandler g_previous = nullptr;

void capture(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_captured.append(message);
}

} // namespace

LogCapture::LogCapture()
{
    g_captured.clear();
    g_previous = qInstallMessageHandler(capture);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(g_previous);
    g_captured.clear();
}

QStringList LogCapture::messages() const
{
    return g_captured;
}

QStringList LogCapture::startingWith(const QString &prefix) const
{
    QStringList found;
    for (const QString &message : g_captured) {
        if (message.startsWith(prefix)) {
            found.append(message);
        }
    }
    return found;
}

void LogCapture::clear()
{
    g_captured.clear();
}

} // namespace tovrin::test
