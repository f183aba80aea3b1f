#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

namespace tovrin {

// Taken before a pane awaits: afterwards it tells whether the pane still exists and still shows
// the input the work was started for (an agent id, a file name). Check it after every co_await
// and touch nothing of the pane when it fails.
class PaneGuard final
{
public:
    // currentKey is asked only while the pane exists.
    PaneGuard(QObject *pane, QString key, std::function<QString()> currentKey);
    // A guard on the pane's existence alone.
    explicit PaneGuard(QObject *pane);

    bool holds() const;
    explicit operator bool() const { return holds(); }

private:
    QPointer<QObject> m_pane;
    QString m_key;
    std::function<QString()> m_currentKey;
};

} // namespace tovrin
