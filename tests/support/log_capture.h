#pragma once

#include <QString>
#include <QStringList>
#include <QtMessageHandler>

namespace tovrin::test {

// Collects every message logged while it lives (any category and level) and then puts the
// previous message handler back. One capture at a time.
class LogCapture final
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    const QStringList &messages() const { return m_messages; }
    // Whether any message contains the fragment.
    bool contains(const QString &fragment) const;
    void clear() { m_messages.clear(); }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message);

    QStringList m_messages;
    QtMessageHandler m_previous = nullptr;
};

} // namespace tovrin::test
