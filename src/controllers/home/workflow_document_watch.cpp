/*
 * Turns raw file-system events into a signal when the document itself has changed. The constructor
 * watches nothing yet: start() stores the document's identity and arms the watch. From then on an
 * event runs onEvent(), which arms again, reads the identity anew and signals when it differs from
 * the stored one. arm() chooses its paths from the folders that exist at that moment.
 */
#include "controllers/home/workflow_document_watch.h"

#include "models/file_io.h"
#include "platform/file_system.h"

#include <QFileInfo>
#include <QFileSystemWatcher>

using namespace Qt::StringLiterals;

namespace tovrin {

// Members are initialised in their declared order, so the folder is taken from documentPath before
// that argument is moved into m_documentPath.
WorkflowDocumentWatch::WorkflowDocumentWatch(QString agentFolder, QString documentPath,
                                             QObject *parent)
    : QObject(parent)
    , m_agentFolder(std::move(agentFolder))
    , m_documentFolder(QFileInfo(documentPath).path())
    , m_documentPath(std::move(documentPath))
    , m_watcher(new QFileSystemWatcher(this))
{
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &WorkflowDocumentWatch::onEvent);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this,
            &WorkflowDocumentWatch::onEvent);
}

WorkflowDocumentWatch::~WorkflowDocumentWatch() = default;

std::optional<QString> WorkflowDocumentWatch::start()
{
    m_identity = currentIdentity();
    return arm();
}

WorkflowDocumentWatch::Identity WorkflowDocumentWatch::currentIdentity() const
{
    try {
        if (!FileIo::exists(m_documentPath)) {
            // The exists flag stays false here, which keeps a missing document apart from an
            // existing one of size 0.
            return {};
        }
        const platform::FileStatus status = platform::FileSystem::status(m_documentPath);
        return {true, status.changedMicros, status.modifiedMicros, status.sizeBytes};
    } catch (const std::exception &) {
        // Gone between the two calls.
        return {};
    }
}

std::optional<QString> WorkflowDocumentWatch::arm()
{
    QStringList wanted;
    if (FileIo::isDirectory(m_documentFolder)) {
        wanted.append(m_documentFolder);
        if (FileIo::exists(m_documentPath)) {
            wanted.append(m_documentPath);
        }
    } else if (FileIo::isDirectory(m_agentFolder)) {
        wanted.append(m_agentFolder);
    } else {
        m_watcher->removePaths(m_watcher->files() + m_watcher->directories());
        return u"The folder %1 does not exist."_s.arg(m_agentFolder);
    }
    QStringList stale;
    for (const QString &path : m_watcher->directories()) {
        if (!wanted.contains(path)) {
            stale.append(path);
        }
    }
    // The document is always added afresh: after a replacing save the old watch follows a file
    // that is no longer there.
    stale.append(m_watcher->files());
    if (!stale.isEmpty()) {
        m_watcher->removePaths(stale);
    }
    const QStringList watched = m_watcher->directories();
    for (const QString &path : wanted) {
        if (!watched.contains(path) && !m_watcher->addPath(path)) {
            return u"Cannot watch %1."_s.arg(path);
        }
    }
    return std::nullopt;
}

void WorkflowDocumentWatch::onEvent()
{
    ++m_events;
    // A failure does not end the handler: when the folders vanish together with the document,
    // watchFailed() is followed by documentChanged().
    if (const std::optional<QString> error = arm()) {
        Q_EMIT watchFailed(*error);
    }
    const Identity now = currentIdentity();
    // One save can raise a folder event and a file event; the second finds the identity already
    // stored and only adds to m_events.
    if (now == m_identity) {
        return;
    }
    m_identity = now;
    ++m_changes;
    Q_EMIT documentChanged();
}

} // namespace tovrin
