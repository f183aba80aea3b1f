/*
 * Decides whether a file URL resolves into the agent's folder and blocks page requests for files
 * that do not. Folder and file are compared as canonical paths, so symbolic links and ".." steps
 * are resolved before the prefix test.
 */
#include "ui/web/agent_file_access.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QWebEngineUrlRequestInfo>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

Q_LOGGING_CATEGORY(lcWeb, "tovrin.web")

} // namespace

AgentFileAccess::AgentFileAccess(QObject *parent)
    : QWebEngineUrlRequestInterceptor(parent)
{
}

void AgentFileAccess::setFolder(const QString &folder)
{
    m_folder = folder;
    m_canonicalFolder = folder.isEmpty() ? QString() : QFileInfo(folder).canonicalFilePath();
}

bool AgentFileAccess::allowsFile(const QUrl &url) const
{
    if (!url.isLocalFile()) {
        return false;
    }
    // Asked again each time: the folder may have been created after it was set.
    const QString root = m_canonicalFolder.isEmpty() && !m_folder.isEmpty()
                             ? QFileInfo(m_folder).canonicalFilePath()
                             : m_canonicalFolder;
    if (root.isEmpty()) {
        return false;
    }
    const QString path = QFileInfo(url.toLocalFile()).canonicalFilePath();
    if (path.isEmpty()) {
        return false;
    }
    // The slash makes the prefix end at a folder boundary: with root "/a/page", "/a/page/x.html"
    // matches and "/a/pages/x.html" does not. A root of "/" already ends in one and gets no
    // second.
    return path == root || path.startsWith(root.endsWith(u'/') ? root : root + u'/');
}

void AgentFileAccess::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    const QUrl url = info.requestUrl();
    if (url.scheme() == u"file" && !allowsFile(url)) {
        qCDebug(lcWeb) << "Page request outside the agent's folder refused:" << url.path();
        info.block(true);
    }
}

} // namespace tovrin::ui
