// A separate process for file-tool checks that need another user's rights: runs one tool call
// given as arguments ("list <folder>", "grep <pattern> <path>" or "write <file> <data>") and
// prints its text.
#include "services/tools/file_functions_tool.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const tovrin::FileFunctionsTool tool;
    QString result;
    if (arguments.size() == 3 && arguments.at(1) == u"list"_s) {
        result = QCoro::waitFor(tool.executeListDirectoryFiles(arguments.at(2), false, false));
    } else if (arguments.size() == 4 && arguments.at(1) == u"grep"_s) {
        result = QCoro::waitFor(tool.executeGrep(arguments.at(2), arguments.at(3), false));
    } else if (arguments.size() == 4 && arguments.at(1) == u"write"_s) {
        result = QCoro::waitFor(tool.executeWrite(arguments.at(2), arguments.at(3)));
    } else {
        return 2;
    }
    const QByteArray bytes = result.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    return 0;
}
