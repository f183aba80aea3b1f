#pragma once

#include <QString>
#include <QStringList>

namespace tovrin::test {

// Collects every log message written while it lives (any category or level) and puts the
// previous message handler back when it goes. One at a time.
class LogCapture final
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList messages() const;
    // Messages that begin with the prefix.
    QStringList startingWith(const QString &prefix) const;
    void clear();
};

} // namespace tovrin::test
