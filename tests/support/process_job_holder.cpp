// A program for tests that starts a child inside a process job and then waits to be killed:
//   process_job_holder PIDFILE PROGRAM [ARGUMENTS...]
// writes the child's process id to PIDFILE once the child runs.
#include "platform/process_job.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 3) {
        return 64;
    }
    auto job = tovrin::platform::ProcessJob::create();
    QProcess child;
    child.setProgram(arguments[2]);
    child.setArguments(arguments.mid(3));
    job->prepare(child);
    child.start();
    if (!child.waitForStarted()) {
        return 65;
    }
    job->assign(child);
    QFile pidFile(arguments[1]);
    if (!pidFile.open(QIODevice::WriteOnly)) {
        return 66;
    }
    pidFile.write(QByteArray::number(child.processId()) + '\n');
    pidFile.close();
    return app.exec();
}
