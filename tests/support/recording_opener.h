#pragma once

#include "platform/shell_opener.h"

#include <QStringList>
#include <qcoro/qcorotask.h>

namespace tovrin::test {

// Records what it was asked to open instead of starting a browser.
class RecordingOpener final : public platform::ShellOpener
{
public:
    explicit RecordingOpener(QStringList *urls)
        : m_urls(urls)
    {
    }
    void openUrl(const QString &url) override { m_urls->append(url); }
    QCoro::Task<> revealPath(QString) override { co_return; }

private:
    QStringList *m_urls;
};

} // namespace tovrin::test
