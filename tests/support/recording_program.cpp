/*
 * Makes a shell script that leaves one file per run in a folder beside it, and turns those files
 * back into structured starts. The constructor creates that folder before it writes the script,
 * since the script itself makes no folder. The script and starts() share nothing but the folder,
 * so each call to starts() reads the disk afresh.
 */
#include "recording_program.h"

#include <QDir>
#include <QFile>

using namespace Qt::StringLiterals;

namespace tovrin::test {

void writeExecutableScript(const QString &path, const QString &text)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(text.toUtf8());
        file.close();
    }
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                        | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

RecordingProgram::RecordingProgram(const QString &folder, const QString &name, const QString &then)
    : m_path(QDir(folder).filePath(name))
    , m_recordFolder(QDir(folder).filePath(name + u".starts"_s))
{
    QDir().mkpath(m_recordFolder);
    // One record per start, NUL-separated so that spaces and newlines survive, renamed into
    // place so that a reader never sees half of it.
    const QString script = uR"sh(#!/bin/sh
record='%1'/$$
printf '%s\0' "$(pwd -P)" "$@" > "$record.tmp" && mv "$record.tmp" "$record"
)sh"_s.arg(m_recordFolder) + then;
    writeExecutableScript(m_path, script);
}

QList<RecordingProgram::Start> RecordingProgram::starts() const
{
    QList<Start> starts;
    // Records are named by process id and sorted as text, so 1000 comes before 999: the order of
    // the result need not be the order of the starts.
    const QStringList records = QDir(m_recordFolder).entryList(QDir::Files, QDir::Name);
    for (const QString &record : records) {
        if (record.endsWith(u".tmp"_s)) {
            continue;
        }
        QFile file(QDir(m_recordFolder).filePath(record));
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        QList<QByteArray> fields = file.readAll().split('\0');
        // A run in /tmp without arguments writes "/tmp" and a NUL, which splits into "/tmp" and an
        // empty piece, so a whole record gives at least two fields.
        if (fields.size() < 2) {
            continue;
        }
        fields.removeLast(); // the terminator of the last field
        Start start;
        start.workingDirectory = QString::fromUtf8(fields.takeFirst());
        for (const QByteArray &field : fields) {
            start.arguments.append(QString::fromUtf8(field));
        }
        starts.append(start);
    }
    return starts;
}

} // namespace tovrin::test
