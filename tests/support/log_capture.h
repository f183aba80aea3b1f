#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace tovrin::test {

// Collects every message logged while it lives, of every category and level, so a test can
// check the exact texts. One capture at a time; the previous handler comes back at destruction.
class LogCapture final
{
public:
    LogCapture();
    ~LogCapture();
    Q_DISABLE_COPY_MOVE(LogCapture)

    const QStringList &messages() const { return m_messages; }
    bool contains(const QString &message) const { return m_messages.contains(message); }
    // Whether any message contains the fragment.
    bool anyContains(const QString &fragment) const;
    // The messages that begin with prefix, in order.
    QStringList startingWith(const QString &prefix) const;
    void clear() { m_messages.clear(); }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message);

    QStringList m_messages;
    QtMessageHandler m_previous = nullptr;
};

} // namespace tovrin::test
