#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace tovrin::test {

// A stand-in for an outside program (a browser opener, the program itself): a shell script that
// records every start, its working folder and its arguments exactly, and exits with 0.
class RecordingProgram
{
public:
    struct Start
    {
        QString workingDirectory; // as the system resolves it (no symbolic links)
        QStringList arguments;
    };

    // Writes the script as <folder>/<name>, creating the folder.
    RecordingProgram(const QString &folder, const QString &name);

    QString path() const { return m_path; }
    // The starts recorded so far; each appears only once complete.
    QList<Start> starts() const;

private:
    QString m_path;
    QString m_recordFolder;
};

} // namespace tovrin::test
