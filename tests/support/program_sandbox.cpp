/*
 * Runs a program as child processes of a test, with one environment that is handed to each process
 * as it starts. installCopy() or useProgram() has to set the program before start() or run(). A
 * started process stays owned by the sandbox until the destructor, also after run() has returned
 * its exit code.
 */
#include "program_sandbox.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::test {

ProgramSandbox::ProgramSandbox(const QString &folder)
    : m_folder(folder)
    , m_environment(QProcessEnvironment::systemEnvironment())
{
    QDir().mkpath(runtimeFolder());
    // The XDG rules ask for a runtime directory that its owner alone can enter, which is mode
    // 0700.
    QFile::setPermissions(runtimeFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    m_environment.insert(u"XDG_RUNTIME_DIR"_s, runtimeFolder());
}

ProgramSandbox::~ProgramSandbox()
{
    for (const std::unique_ptr<QProcess> &process : m_processes) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished();
        }
    }
}

void ProgramSandbox::installCopy(const QString &programPath, const QString &appLibraryPath)
{
    m_program = m_folder + u"/tovrinaistudio"_s;
    // QFile::copy() does not overwrite, so a second copy into the same folder fails here. The
    // assertion leaves this function only, not the calling test.
    ASSERT_TRUE(QFile::copy(programPath, m_program)) << programPath.toStdString();
    if (!appLibraryPath.isEmpty()) {
        ASSERT_TRUE(QDir().mkpath(m_folder + u"/data"_s));
        ASSERT_TRUE(QFile::copy(appLibraryPath, m_folder + u"/data/libapp.so"_s));
    }
}

void ProgramSandbox::useProgram(const QString &programPath)
{
    m_program = programPath;
}

QString ProgramSandbox::programPath() const
{
    return m_program;
}

QString ProgramSandbox::runtimeFolder() const
{
    return m_folder + u"/run"_s;
}

QProcessEnvironment &ProgramSandbox::environment()
{
    return m_environment;
}

QProcess &ProgramSandbox::start(const QStringList &arguments)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(m_environment);
    process->setProcessChannelMode(QProcess::ForwardedOutputChannel);
    process->start(m_program, arguments);
    process->waitForStarted();
    // The vector holds pointers, so references returned earlier stay valid when it grows.
    m_processes.push_back(std::move(process));
    return *m_processes.back();
}

int ProgramSandbox::run(const QStringList &arguments, std::chrono::milliseconds budget)
{
    QProcess &process = start(arguments);
    const int code = finish(process, budget);
    m_lastErrorOutput = QString::fromUtf8(process.readAllStandardError());
    return code;
}

int ProgramSandbox::finish(QProcess &process, std::chrono::milliseconds budget)
{
    // A program that did not start gives -1 too: waitForFinished() returns false when nothing is
    // running.
    if (!process.waitForFinished(int(budget.count()))) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QString ProgramSandbox::lastErrorOutput() const
{
    return m_lastErrorOutput;
}

} // namespace tovrin::test
