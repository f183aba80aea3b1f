#pragma once

#include <QString>
#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>

namespace tovrin::ui {

// Keeps an agent page's file URLs inside the agent's folder: a file URL is allowed only when its
// canonical path (symbolic links resolved) lies in the folder's canonical path; a path that does
// not exist is refused. Other schemes pass. As a page's request interceptor it refuses
// everything else the page asks for (a script reading a private file, an image elsewhere).
class AgentFileAccess final : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT

public:
    explicit AgentFileAccess(QObject *parent = nullptr);

    // Empty: no file is allowed.
    void setFolder(const QString &folder);
    const QString &folder() const { return m_folder; }
    // True for a file URL inside the folder.
    bool allowsFile(const QUrl &url) const;

    void interceptRequest(QWebEngineUrlRequestInfo &info) override;

private:
    QString m_folder;
    QString m_canonicalFolder;
};

} // namespace tovrin::ui
