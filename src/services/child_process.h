#pragma once

#include "models/utf8_stream_decoder.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QProcess;

namespace tovrin {

namespace platform {
class ProcessJob;
}

// A program run as a child process to completion, started directly (never through a shell) with
// this program's environment, as the first of a process tree of its own. Its standard output and
// standard error are decoded as UTF-8 as they arrive; its standard input is never written and
// stays open unless closed. Destroying it while the program still runs ends the program without
// waiting.
class ChildProcess final
{
public:
    ChildProcess(QString program, QStringList arguments, QString workingDirectory);
    ~ChildProcess();
    Q_DISABLE_COPY_MOVE(ChildProcess)

    // Gives the program an empty standard input, so a program that reads it sees its end at once
    // instead of waiting; call before start().
    void closeStandardInput();

    // Adds the variables to this program's environment for the child; call before start().
    void addEnvironment(const QMap<QString, QString> &variables);
    // Starts the child in the job instead of a process group of its own (the job gives it one),
    // so it also ends with this program; call before start().
    void joinJob(platform::ProcessJob &job);

    // Called with each piece of standard output as it is decoded; set before start().
    void onStandardOutput(std::function<void(const QString &)> handler);

    // Throws Exception ("Failed to start <program>: <reason>"), for example for a missing
    // program or working folder.
    QCoro::Task<> start();
    // Waits for the program to end: true once it has, false when the limit passed first.
    QCoro::Task<bool> waitForExit(std::optional<std::chrono::milliseconds> limit);
    // Ends the program with every process it started and waits a moment for it to go; never
    // throws. A tree that does not end is not waited for.
    QCoro::Task<> killTree();

    // The exit code of an ended program as shells report it (platform::exitCodeOf): on Linux a
    // program ended by a signal gives 128 + the signal number.
    int exitCode() const;
    qint64 processId() const { return m_processId; }

    // The text decoded so far; after the exit, everything that had arrived by then. Output that
    // arrives later (from a process the program left behind) is not read.
    const QString &standardOutput() const { return m_stdout; }
    const QString &standardError() const { return m_stderr; }
    // Whether either stream held bytes that are not valid UTF-8 (shown as U+FFFD).
    bool hadInvalidUtf8() const;

private:
    void readStandardOutput();
    void readStandardError();
    void finishReading();

    std::unique_ptr<QProcess> m_process;
    platform::ProcessJob *m_job = nullptr;
    std::function<void(const QString &)> m_stdoutHandler;
    Utf8StreamDecoder m_stdoutDecoder;
    Utf8StreamDecoder m_stderrDecoder;
    QString m_stdout;
    QString m_stderr;
    qint64 m_processId = 0;
    bool m_startFailed = false;
    bool m_readingDone = false;
};

} // namespace tovrin
