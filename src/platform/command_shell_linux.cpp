#include "platform/command_shell.h"

using namespace Qt::StringLiterals;

namespace tovrin::platform {

namespace {

// Single quotes keep every byte as it is; a quote itself ends the quoting, is escaped and
// starts it again.
QString quotedForShell(const QString &word)
{
    QString quoted = word;
    quoted.replace(u"'"_s, u"'\\''"_s);
    return u"'"_s + quoted + u"'"_s;
}

} // namespace

LaunchCommand throughCommandShell(const LaunchCommand &command)
{
    QStringList words{quotedForShell(command.program)};
    for (const QString &argument : command.arguments) {
        words.append(quotedForShell(argument));
    }
    return {u"/bin/sh"_s, {u"-c"_s, words.join(u' ')}};
}

} // namespace tovrin::platform
