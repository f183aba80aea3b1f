/*
 * Publishes intake events and checks what each leaves on disk: a copy of the attachment in a
 * folder of its own and one line in the namespace's event log. The tests go through the
 * IntakeService singleton against the test environment's agents folder. They cover the successful
 * path with two events in one millisecond, then refusals that must leave no intake folder behind,
 * and last the read grant needed for files outside the publisher's workspace.
 */
#include "services/a2a/intake_service.h"

#include "coro_test.h"
#include "models/clock.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "services/config/app_paths.h"
#include "services/mcp/access_grant_service.h"
#include "test_environment.h"

#include <QRegularExpression>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

using IntakeServiceTest = test::TestEnvironment;

// Lists the keys in iteration order, so comparing the result with a list checks the order of the
// fields as well as their presence.
QStringList keysOf(const Json &object)
{
    QStringList keys;
    for (auto it = object.begin(); it != object.end(); ++it) {
        keys << QString::fromStdString(it.key());
    }
    return keys;
}

CORO_TEST_F(IntakeServiceTest, PublishesAnEventWithItsAttachment)
{
    putUnderAgents(u"a1/files/report.csv"_s, QByteArray("a,b\n"));
    // 2025-03-04T09:15:02.123456Z
    Clock::setFixedForTesting(1741079702123456);
    const Json event = co_await IntakeService::instance().publishIntakeEvent(
        u"a1"_s, u"files/report.csv"_s, u"  New numbers "_s, u"  sales_eu-1 "_s);

    EXPECT_EQ(keysOf(event),
              (QStringList{u"event_id"_s, u"namespace"_s, u"published_by"_s, u"published_at"_s,
                           u"message"_s, u"attachment_path"_s, u"attachment_absolute_path"_s}));
    EXPECT_EQ(event["event_id"], "evt_1741079702123");
    // The namespace is trimmed before it is used in paths, while the message checked below keeps
    // its spaces.
    EXPECT_EQ(event["namespace"], "sales_eu-1");
    EXPECT_EQ(event["published_by"], "a1");
    EXPECT_EQ(event["published_at"], "2025-03-04T09:15:02.123Z");
    EXPECT_EQ(event["message"], "  New numbers ");
    EXPECT_EQ(event["attachment_path"],
              "intake/sales_eu-1/attachments/evt_1741079702123/report.csv");
    const QString copy = event["attachment_absolute_path"].get<QString>();
    EXPECT_EQ(copy, underAgents(u"intake/sales_eu-1/attachments/evt_1741079702123/report.csv"_s));
    EXPECT_EQ(FileIo::readBytes(copy), "a,b\n");

    // A second event in the same millisecond keeps its own folder; both lines are logged.
    putUnderAgents(u"a1/files/other/report.csv"_s, QByteArray("c,d\n"));
    const Json second = co_await IntakeService::instance().publishIntakeEvent(
        u"a1"_s, u"files/other/report.csv"_s, u"More"_s, u"sales_eu-1"_s);
    // The id moves on to the next free number, ending in 124, but published_at keeps the real
    // time, .123. The time must therefore not be derived from the id.
    EXPECT_EQ(second["event_id"], "evt_1741079702124");
    EXPECT_EQ(second["published_at"], "2025-03-04T09:15:02.123Z");
    EXPECT_EQ(FileIo::readBytes(copy), "a,b\n");
    EXPECT_EQ(FileIo::readBytes(second["attachment_absolute_path"].get<QString>()), "c,d\n");

    const QStringList lines =
        readUnderAgents(u"intake/sales_eu-1_events.jsonl"_s).split(u'\n', Qt::SkipEmptyParts);
    CO_ASSERT_EQ(lines.size(), 2);
    Json logged = event;
    // The absolute path is only in the returned event. The logged line holds the other six fields
    // in the same order, and the exact text comparison depends on that order.
    logged.erase("attachment_absolute_path");
    EXPECT_EQ(lines[0], dumpCompact(logged));
    EXPECT_EQ(keysOf(parseJson(lines[1])).size(), 6);
}

CORO_TEST_F(IntakeServiceTest, RefusesBeforeWritingAnything)
{
    putUnderAgents(u"a1/files/report.csv"_s, QByteArray("x"));
    // A folder in place of a file: the path exists, yet it must be refused as an attachment with
    // the same message as a missing one.
    QDir().mkpath(underAgents(u"a1/files/folder"_s));
    // The %1 stays in the template and is filled for each case with the namespace that was
    // refused.
    const QString invalid = u"Intake namespace \"%1\" is invalid \u2014 use only letters, "
                            u"numbers, \"_\", and \"-\"."_s;
    // The first four rows fail on the namespace although the attachment is valid, and the last two
    // fail on the attachment although the namespace is valid, so each row has one cause. The
    // letter é is refused, so only ASCII letters pass, and the attachment is quoted with its
    // leading space.
    const struct
    {
        QString attachment;
        QString intakeNamespace;
        QString error;
    } refusals[] = {
        {u"files/report.csv"_s, u"  "_s, u"Exception: Intake namespace must not be empty."_s},
        {u"files/report.csv"_s, u"a b"_s, u"Exception: "_s + invalid.arg(u"a b"_s)},
        {u"files/report.csv"_s, u"a/b"_s, u"Exception: "_s + invalid.arg(u"a/b"_s)},
        {u"files/report.csv"_s, u"café"_s, u"Exception: "_s + invalid.arg(u"café"_s)},
        {u"files/folder"_s, u"news"_s, u"Exception: Attachment \"files/folder\" does not exist."_s},
        {u" files/none.csv"_s, u"news"_s,
         u"Exception: Attachment \" files/none.csv\" does not exist."_s},
    };
    for (const auto &refusal : refusals) {
        SCOPED_TRACE(refusal.intakeNamespace.toStdString() + " "
                     + refusal.attachment.toStdString());
        const QString error =
            co_await test::errorTextOf(IntakeService::instance().publishIntakeEvent(
                u"a1"_s, refusal.attachment, u"m"_s, refusal.intakeNamespace));
        EXPECT_EQ(error, refusal.error);
    }
    // Climbing out of the agent's folder by a relative path raises ArgumentError, a different type
    // from the plain exceptions in the table.
    const auto escape = co_await test::throwsA<ArgumentError>(
        IntakeService::instance().publishIntakeEvent(u"a1"_s, u"../a2/x.csv"_s, u"m"_s, u"news"_s));
    EXPECT_TRUE(escape);
    // Checked once after all refusals: if one of them had created a folder, copied a file or
    // logged a line before failing, intake would exist.
    EXPECT_FALSE(FileIo::exists(underAgents(u"intake"_s)));
}

CORO_TEST_F(IntakeServiceTest, AbsoluteAttachmentsOutsideTheAgentNeedAReadGrant)
{
    const QString outside = tempFolder(u"outside"_s) + u"/data.csv"_s;
    // The file really exists, so the refusal below comes from the lack of access and not from a
    // missing attachment.
    FileIo::writeBytesAtomic(outside, "d");
    const QString refusal = u"Exception: Attachment "_s + outside
                            + u" is outside the agent workspace and no read access was granted "
                              u"for it."_s;
    const QString refused = co_await test::errorTextOf(
        IntakeService::instance().publishIntakeEvent(u"a1"_s, outside, u"m"_s, u"news"_s));
    EXPECT_EQ(refused, refusal);
    EXPECT_FALSE(FileIo::exists(underAgents(u"intake"_s)));

    // The grant is made through a separate service object, so the singleton has to pick it up
    // without being told. It names run exec_1, but the publish call passes no run id, so a
    // persistent grant must hold without one.
    AccessGrantService grants(AppPaths::instance());
    co_await grants.approve(u"read"_s, u"a1"_s, u"exec_1"_s, u"tovrinai_builtin"_s, outside,
                            u"persistent"_s, u"file"_s, u"read_file"_s);
    // The arguments are the same as in the refused call, so the grant alone accounts for the
    // different result.
    const Json event =
        co_await IntakeService::instance().publishIntakeEvent(u"a1"_s, outside, u"m"_s, u"news"_s);
    EXPECT_TRUE(event["attachment_path"].get<QString>().endsWith(u"/data.csv"_s));

    // The publisher's own folder needs no grant.
    putUnderAgents(u"a1/files/own.csv"_s, QByteArray("o"));
    // An absolute path is not refused as such; what counts is whether it lies inside the
    // publisher's workspace. The grant above covers only the outside file.
    const Json own = co_await IntakeService::instance().publishIntakeEvent(
        u"a1"_s, underAgents(u"a1/files/own.csv"_s), u"m"_s, u"news"_s);
    EXPECT_EQ(FileIo::readBytes(own["attachment_absolute_path"].get<QString>()), "o");
}

} // namespace
