#include "log_capture.h"

#include <gtest/gtest.h>

namespace tovrin::test {

namespace {

LogCapture *g_active = nullptr;
QStringList *g_sink = nullptr;

} // namespace

LogCapture::LogCapture()
{
    EXPECT_EQ(g_active, nullptr) << "only one LogCapture at a time";
    g_active = this;
    g_sink = &m_messages;
    m_previous = qInstallMessageHandler(&LogCapture::handle);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    g_active = nullptr;
    g_sink = nullptr;
}

QStringList LogCapture::startingWith(const QString &prefix) const
{
    QStringList found;
    for (const QString &message : m_messages) {
        if (message.startsWith(prefix)) {
            found.append(message);
        }
    }
    return found;
}

void LogCapture::handle(QtMsgType, const QMessageLogContext &, const QString &message)
{
    if (g_sink) {
        g_sink->append(message);
    }
}

bool LogCapture::anyContains(const QString &fragment) const
{
    for (const QString &message : m_messages) {
        if (message.contains(fragment)) {
            return true;
        }
    }
    return false;
}

} // namespace tovrin::test
