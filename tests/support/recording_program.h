#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace tovrin::test {

// Writes an executable script (a program that tests put on PATH or name as a launcher).
void writeExecutableScript(const QString &path, const QString &text);

// A stand-in for an outside program (a browser opener, the program itself): a shell script that
// records every start, its working folder and its arguments exactly, then runs the shell text it
// was given (none: it exits with 0).
class RecordingProgram
{
public:
    struct Start
    {
        QString workingDirectory; // as the system resolves it (no symbolic links)
        QStringList arguments;
    };

    // Writes the script as <folder>/<name>, creating the folder; a later program of the same
    // name replaces the script and keeps the record.
    RecordingProgram(const QString &folder, const QString &name, const QString &then = {});

    QString path() const { return m_path; }
    // The starts recorded so far; each appears only once complete.
    QList<Start> starts() const;

private:
    QString m_path;
    QString m_recordFolder;
};

} // namespace tovrin::test
