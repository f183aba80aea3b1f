#pragma once

#include <QObject>
#include <QString>

#include <optional>

class QFileSystemWatcher;

namespace tovrin {

// Watches one document inside an agent's folder (its workflow document) and reports when it
// appeared, vanished or was rewritten, and nothing else. The folder watch of the platform is not
// recursive, so it watches the document's own folder and the document (the agent folder while
// the document's folder is missing) and re-arms after every event: a save that writes a new
// file and renames it over the old one leaves the old watch behind. A folder event does not say
// which entry changed, so it counts only when the document's identity (status-change time, size,
// modification time) differs from the last one seen; writes to other files change nothing.
class WorkflowDocumentWatch final : public QObject
{
    Q_OBJECT

public:
    WorkflowDocumentWatch(QString agentFolder, QString documentPath, QObject *parent = nullptr);
    ~WorkflowDocumentWatch() override;
    Q_DISABLE_COPY_MOVE(WorkflowDocumentWatch)

    // Arms the watch; the error text when not even the agent folder can be watched.
    std::optional<QString> start();

    // Events delivered by the platform and events that changed the document (for measurements).
    int eventCount() const { return m_events; }
    int changeCount() const { return m_changes; }

Q_SIGNALS:
    // The document appeared, vanished or was rewritten.
    void documentChanged();
    // The watch could not be re-armed after an event.
    void watchFailed(const QString &error);

private:
    struct Identity
    {
        bool exists = false;
        qint64 changedMicros = 0;
        qint64 modifiedMicros = 0;
        qint64 sizeBytes = 0;
        friend bool operator==(const Identity &, const Identity &) = default;
    };

    Identity currentIdentity() const;
    // Watches the paths the present state of the folders calls for; the error when none could
    // be watched.
    std::optional<QString> arm();
    void onEvent();

    QString m_agentFolder;
    QString m_documentFolder;
    QString m_documentPath;
    QFileSystemWatcher *m_watcher = nullptr;
    Identity m_identity;
    int m_events = 0;
    int m_changes = 0;
};

} // namespace tovrin
