#include "services/child_process.h"

#include "models/exceptions.h"
#include "platform/process_job.h"
#include "platform/process_tree.h"
#include "services/signal_wait.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <qcoro/qcorosignal.h>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// How long a killed program may take to go before it is left to the system.
constexpr std::chrono::seconds kKillGrace{5};
// How long a failed start may take to name its error.
constexpr std::chrono::seconds kStartErrorWait{1};

} // namespace

ChildProcess::ChildProcess(QString program, QStringList arguments, QString workingDirectory)
    : m_process(std::make_unique<QProcess>())
{
    m_process->setProgram(program);
    m_process->setArguments(arguments);
    if (!workingDirectory.isEmpty()) {
        m_process->setWorkingDirectory(workingDirectory);
    }
    platform::startInOwnProcessGroup(*m_process);
    QProcess *process = m_process.get();
    QObject::connect(process, &QProcess::readyReadStandardOutput, process,
                     [this] { readStandardOutput(); });
    QObject::connect(process, &QProcess::readyReadStandardError, process,
                     [this] { readStandardError(); });
    // A program that ends at once is already gone when start() looks at its state.
    QObject::connect(process, &QProcess::started, process,
                     [this] { m_processId = m_process->processId(); });
    QObject::connect(process, &QProcess::errorOccurred, process, [this](QProcess::ProcessError e) {
        m_startFailed = m_startFailed || e == QProcess::FailedToStart;
    });
}

ChildProcess::~ChildProcess()
{
    QObject::disconnect(m_process.get(), nullptr, nullptr, nullptr);
    if (m_process->state() == QProcess::NotRunning) {
        return;
    }
    // QProcess's destructor would block until the program is gone; let it go by itself instead.
    QProcess *process = m_process.release();
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    process->kill();
}

void ChildProcess::closeStandardInput()
{
    m_process->setStandardInputFile(QProcess::nullDevice());
}

void ChildProcess::addEnvironment(const QMap<QString, QString> &variables)
{
    QProcessEnvironment environment = m_process->processEnvironment();
    if (environment.isEmpty()) {
        environment = QProcessEnvironment::systemEnvironment();
    }
    for (auto variable = variables.cbegin(); variable != variables.cend(); ++variable) {
        environment.insert(variable.key(), variable.value());
    }
    m_process->setProcessEnvironment(environment);
}

void ChildProcess::joinJob(platform::ProcessJob &job)
{
    m_job = &job;
}

void ChildProcess::onStandardOutput(std::function<void(const QString &)> handler)
{
    m_stdoutHandler = std::move(handler);
}

QCoro::Task<> ChildProcess::start()
{
    if (m_job != nullptr) {
        m_job->prepare(*m_process);
    }
    m_process->start();
    // The outcome arrives as a state change: Running, or NotRunning on failure.
    while (m_process->state() == QProcess::Starting) {
        co_await qCoro(m_process.get(), &QProcess::stateChanged);
    }
    if (m_process->state() == QProcess::Running) {
        m_processId = m_process->processId();
        if (m_job != nullptr) {
            m_job->assign(*m_process);
        }
    }
    if (m_processId != 0) {
        co_return;
    }
    // Qt reports a failed start as NotRunning first and names the error right after.
    if (!m_startFailed) {
        auto errorNamed = waitForSignal(m_process.get(), &QProcess::errorOccurred, kStartErrorWait);
        co_await std::move(errorNamed);
    }
    throw Exception(
        u"Failed to start %1: %2"_s.arg(m_process->program(), m_process->errorString()));
}

QCoro::Task<bool> ChildProcess::waitForExit(std::optional<std::chrono::milliseconds> limit)
{
    if (m_process->state() != QProcess::NotRunning) {
        auto exit = waitForSignal(m_process.get(), &QProcess::finished, limit);
        const auto exited = co_await std::move(exit);
        if (exited.outcome == SignalWaitOutcome::TimedOut) {
            co_return false;
        }
    }
    finishReading();
    co_return true;
}

QCoro::Task<> ChildProcess::killTree()
{
    if (m_process->state() == QProcess::NotRunning) {
        co_return;
    }
    co_await platform::killProcessTree(m_processId);
    if (m_process->state() != QProcess::NotRunning) {
        auto exit = waitForSignal(m_process.get(), &QProcess::finished, kKillGrace);
        co_await std::move(exit);
    }
    finishReading();
}

int ChildProcess::exitCode() const
{
    return platform::exitCodeOf(*m_process);
}

bool ChildProcess::hadInvalidUtf8() const
{
    return m_stdoutDecoder.hasError() || m_stderrDecoder.hasError();
}

void ChildProcess::readStandardOutput()
{
    if (m_readingDone) {
        return;
    }
    const QString text = m_stdoutDecoder.decode(m_process->readAllStandardOutput());
    m_stdout += text;
    if (m_stdoutHandler && !text.isEmpty()) {
        m_stdoutHandler(text);
    }
}

void ChildProcess::readStandardError()
{
    if (m_readingDone) {
        return;
    }
    m_stderr += m_stderrDecoder.decode(m_process->readAllStandardError());
}

void ChildProcess::finishReading()
{
    if (m_readingDone) {
        return;
    }
    // Qt has drained both pipes when it reports the exit; take what it holds and stop there.
    readStandardOutput();
    readStandardError();
    m_readingDone = true;
    const QString rest = m_stdoutDecoder.finish();
    m_stdout += rest;
    if (m_stdoutHandler && !rest.isEmpty()) {
        m_stdoutHandler(rest);
    }
    m_stderr += m_stderrDecoder.finish();
}

} // namespace tovrin
