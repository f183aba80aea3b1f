/*
 * Publishes a file with a message to a named feed. A call checks the namespace, resolves the
 * source path and its read permission, claims a new folder, copies the file there and then appends
 * the event to the feed's log. The checks come first, so a refused call leaves nothing behind, and
 * the log line comes last, so a logged event has had its copy made. The shared instance keeps only
 * the two services used for resolving and checking paths.
 */
#include "services/a2a/intake_service.h"

#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/ids.h"
#include "models/singletons.h"
#include "models/timestamp.h"
#include "platform/path_style.h"
#include "services/config/app_paths.h"
#include "services/instance_holder.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <memory>

using namespace Qt::StringLiterals;
using tovrin::platform::PathStyle;

namespace tovrin {

IntakeService &IntakeService::instance()
{
    auto &instance = instanceHolder<IntakeService>();
    if (!instance) {
        // The paths exist first, so the reset order drops this service before them.
        AppPaths::instance();
        instance.reset(new IntakeService);
        Singletons::registerReset(&IntakeService::resetInstance);
    }
    return *instance;
}

void IntakeService::resetInstance()
{
    instanceHolder<IntakeService>().reset();
}

IntakeService::IntakeService()
    : m_workspace(AppPaths::instance())
    , m_attachments(AppPaths::instance())
{
}

QString IntakeService::validateNamespace(const QString &intakeNamespace)
{
    // The name becomes part of folder and log paths, so separators and dots are kept out: " team-1
    // " passes as "team-1", while "a/b" and ".." throw.
    static const QRegularExpression pattern(u"^[a-zA-Z0-9_-]+$"_s);
    const QString name = intakeNamespace.trimmed();
    if (name.isEmpty()) {
        throw Exception(u"Intake namespace must not be empty."_s);
    }
    if (!pattern.match(name).hasMatch()) {
        throw Exception(u"Intake namespace \"%1\" is invalid \u2014 use only letters, numbers, "
                        u"\"_\", and \"-\"."_s.arg(name));
    }
    return name;
}

QCoro::Task<Json> IntakeService::publishIntakeEvent(QString publisherAgentId,
                                                    QString attachmentPath, QString message,
                                                    QString intakeNamespace,
                                                    std::optional<QString> publisherRunId)
{
    AppPaths &paths = AppPaths::instance();
    const QString name = validateNamespace(intakeNamespace);

    QString source = m_workspace.resolvePathAllowingAbsolute(publisherAgentId, attachmentPath);
    // Only a path given as absolute needs the permission check; a relative one has already been
    // resolved against the publisher's workspace.
    if (PathStyle::isAbsolute(attachmentPath.trimmed())) {
        // The checked path is the one copied; the check comes before any look at the file.
        source = PathStyle::withoutDotSegments(source);
        const bool allowed =
            co_await m_attachments.mayReadAbsolute(publisherAgentId, publisherRunId, source);
        if (!allowed) {
            throw Exception(
                WorkAttachmentService::outsideWorkspaceMessage(attachmentPath.trimmed()));
        }
    }
    // A folder is refused with the same message as a missing file, because just a single file can
    // be copied below.
    const QFileInfo info(source);
    if (!info.exists() || info.isDir()) {
        throw Exception(u"Attachment \"%1\" does not exist."_s.arg(attachmentPath));
    }

    // Claim the event's own attachment folder: an id of the same millisecond that is already
    // taken moves on by one millisecond, so no event's file is ever replaced.
    QString eventId = Ids::intakeEventId();
    // mid(4) drops the four characters of "evt_". If "evt_1000" is taken, millis goes from 1000 to
    // 1001 and the next try is "evt_1001".
    qint64 millis = eventId.mid(4).toLongLong();
    QString folder = paths.intakeAttachmentDirPath(name, eventId);
    // Only the parent is made here, since mkdir creates a single level. Making the event folder
    // itself at this point would defeat the claim, which relies on mkdir failing for a folder that
    // exists.
    FileIo::ensureDirectory(QFileInfo(folder).path());
    while (!QDir().mkdir(folder)) {
        // A failed mkdir with nothing at that path has another cause, such as missing rights.
        // Trying further ids would then never end, so it throws.
        if (!FileIo::exists(folder)) {
            throw FileSystemException(u"Cannot create directory"_s, folder);
        }
        ++millis;
        eventId = u"evt_"_s + QString::number(millis);
        folder = paths.intakeAttachmentDirPath(name, eventId);
    }
    const QString fileName = WorkAttachmentService::sourceNameOf(source);
    const QString copy = AppPaths::join(folder, fileName);
    FileIo::copyFileReplacing(source, copy);

    Json event = Json::object();
    event["event_id"] = eventId;
    event["namespace"] = name;
    event["published_by"] = publisherAgentId;
    event["published_at"] = Timestamp::nowUtc().toUtcMillisIso8601();
    event["message"] = message;
    // arg() with three values fills the places in one pass, so a file name that contains "%1" is
    // kept as it is.
    event["attachment_path"] = u"intake/%1/attachments/%2/%3"_s.arg(name, eventId, fileName);
    FileIo::appendJsonLine(paths.intakeEventLogPath(name), event);
    // Added after the append, so the caller learns the absolute path but the log holds just the
    // relative one.
    event["attachment_absolute_path"] = copy;
    co_return event;
}

} // namespace tovrin
