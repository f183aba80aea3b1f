#include "test_environment.h"
#include "test_paths.h"
#include "wait.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

// The live processes of a session (ended ones waiting to be reaped count as gone).
QList<qint64> sessionMembers(qint64 session)
{
    QList<qint64> members;
    const QStringList entries = QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        QFile stat(u"/proc/%1/stat"_s.arg(entry));
        if (!numeric || !stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        // "pid (name) state ppid pgrp session ...": the name may hold spaces, so count from ")".
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 3 && fields[0] != "Z" && fields[3].toLongLong() == session) {
            members.append(pid);
        }
    }
    return members;
}

class LocalCloudScriptTest : public test::TestEnvironment
{
};

TEST_F(LocalCloudScriptTest, StartsTheCloudForTheCommandAndStopsItAfterwards)
{
    const QString state = tempFolder(u"state"_s) + u"/local-cloud.json"_s;
    // The command asks the cloud for the manifest with the address it was given, and reports
    // what it saw in a file of its own: on the shared output the cloud's log lines can land in
    // the middle of the command's line.
    const QString seen = tempFolder(u"command"_s) + u"/seen.txt"_s;
    const QString command =
        u"import os, sys, urllib.request\n"
        u"url = os.environ['TOVRINAI_LOCAL_CLOUD_URL']\n"
        u"key = os.environ['TOVRINAI_LOCAL_CLOUD_KEY']\n"
        u"reply = urllib.request.urlopen(url + '/downloads/windows/stable.json')\n"
        u"open(sys.argv[1], 'w').write(' '.join(['command saw', url, key, str(reply.status)]))\n"_s;
    QProcess script;
    script.setProcessChannelMode(QProcess::MergedChannels);
    // A session of its own, so that everything the script started can be found afterwards.
    script.start(u"setsid"_s, {QString::fromUtf8(TOVRIN_SOURCE_DIR) + u"/scripts/local_cloud"_s,
                               QString::fromUtf8(TOVRIN_DEVCLOUD_PATH), state,
                               tempFolder(u"never-started"_s) + u"/program"_s, u"--"_s,
                               u"python3"_s, u"-c"_s, command, seen});
    ASSERT_TRUE(script.waitForStarted());
    const qint64 session = script.processId();
    ASSERT_TRUE(script.waitForFinished(30000));
    const QString output = QString::fromUtf8(script.readAll());
    EXPECT_EQ(script.exitCode(), 0) << output.toStdString();

    const QRegularExpressionMatch url =
        QRegularExpression(u"^TOVRINAI_LOCAL_CLOUD_URL=(http://127\\.0\\.0\\.1:\\d+)$"_s,
                           QRegularExpression::MultilineOption)
            .match(output);
    const QRegularExpressionMatch key =
        QRegularExpression(u"^TOVRINAI_LOCAL_CLOUD_KEY=([0-9a-f]{40})$"_s,
                           QRegularExpression::MultilineOption)
            .match(output);
    ASSERT_TRUE(url.hasMatch() && key.hasMatch()) << output.toStdString();
    QFile seenFile(seen);
    ASSERT_TRUE(seenFile.open(QIODevice::ReadOnly)) << output.toStdString();
    EXPECT_EQ(QString::fromUtf8(seenFile.readAll()),
              u"command saw %1 %2 200"_s.arg(url.captured(1), key.captured(1)));
    // The cloud's own lines come with the prefix.
    EXPECT_TRUE(
        output.contains(u"[local cloud] Local development cloud ready at "_s + url.captured(1)));
    EXPECT_TRUE(output.contains(u"[local cloud] GET /downloads/windows/stable.json 200"_s))
        << output.toStdString();

    EXPECT_TRUE(test::waitUntil([&] { return sessionMembers(session).isEmpty(); }))
        << "left behind: " << sessionMembers(session).size();
}

TEST_F(LocalCloudScriptTest, ACloudThatCannotStartFailsWithItsOutput)
{
    // A cloud program that is not there never prints its ready line.
    QProcess script;
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QString::fromUtf8(TOVRIN_SOURCE_DIR) + u"/scripts/local_cloud"_s,
                 {tempFolder(u"none"_s) + u"/no-such-cloud"_s, tempFolder(u"s"_s) + u"/c.json"_s,
                  u"/nowhere"_s, u"--"_s, u"true"_s});
    ASSERT_TRUE(script.waitForFinished(30000));
    const QString output = QString::fromUtf8(script.readAll());
    EXPECT_NE(script.exitCode(), 0);
    EXPECT_TRUE(output.contains(u"The local development cloud did not start"_s))
        << output.toStdString();
    EXPECT_FALSE(output.contains(u"TOVRINAI_LOCAL_CLOUD_URL="_s));
}

} // namespace
