#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace tovrin::test {

// Where a test starts the real program: a runtime folder of its own (so tests running side by
// side never meet in one single-instance claim) and, for the runner's tests, a copy of the program
// with a chosen application library as "data/libapp.so". Every test that starts the program
// goes through it. Processes it started are killed when it goes.
class ProgramSandbox final
{
public:
    // folder: an empty folder of the test's own.
    explicit ProgramSandbox(const QString &folder);
    ~ProgramSandbox();
    Q_DISABLE_COPY_MOVE(ProgramSandbox)

    // Copies the program into the folder with the library beside it as "data/libapp.so"; an
    // empty library path leaves the library out.
    void installCopy(const QString &programPath, const QString &appLibraryPath);
    // Runs the program where it was built, with the real application beside it.
    void useProgram(const QString &programPath);

    QString programPath() const;
    QString runtimeFolder() const;
    // Offscreen, with the private runtime folder; tests add or change variables.
    QProcessEnvironment &environment();

    // Starts the program with the arguments; the process is the sandbox's. Its standard output
    // is forwarded, its standard error kept for the test to read.
    QProcess &start(const QStringList &arguments = {});
    // Starts it and waits for its end; its exit code, or -1 when it crashed or outlived the
    // budget (it is killed then).
    int run(const QStringList &arguments = {},
            std::chrono::milliseconds budget = std::chrono::seconds(20));
    // Waits for the end of a process started here; as run().
    static int finish(QProcess &process,
                      std::chrono::milliseconds budget = std::chrono::seconds(20));
    // What the last run() wrote to standard error.
    QString lastErrorOutput() const;

private:
    QString m_folder;
    QString m_program;
    QProcessEnvironment m_environment;
    QString m_lastErrorOutput;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

} // namespace tovrin::test
