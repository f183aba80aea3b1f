// The local development cloud: a loopback stand-in for the maker's cloud functions, web site and
// identity services, so that a build naming no cloud can sign in. Development and test
// infrastructure only; the program never starts it.

#include "devcloud/dev_cloud.h"
#include "devcloud/loopback_http_server.h"
#include "devcloud/random_token.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTcpSocket>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace tovrin;
using namespace tovrin::devcloud;

namespace {

void printLine(const QString &line)
{
    std::fputs(line.toUtf8().append('\n').constData(), stdout);
    // Standard output into a pipe is usually buffered in blocks; flushing lets a program that
    // reads it see each line at once.
    std::fflush(stdout);
}

// A positive number of seconds, or the fallback when the option is absent; exits on bad input.
std::chrono::seconds secondsOption(const QCommandLineParser &parser, const QString &name,
                                   std::chrono::seconds fallback)
{
    if (!parser.isSet(name)) {
        return fallback;
    }
    bool ok = false;
    const qint64 seconds = parser.value(name).toLongLong(&ok);
    // Zero, negative numbers and text such as "1.5" are refused. The exit status 2 is the one
    // main() returns for its own bad options.
    if (!ok || seconds <= 0) {
        std::fprintf(stderr, "--%s takes a positive number of seconds.\n", qPrintable(name));
        std::exit(2);
    }
    return std::chrono::seconds(seconds);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(u"tovrin_devcloud"_s);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Answers the sign-in, telemetry-status, feedback and update-manifest calls of Tovrin AI "
        u"Studio on 127.0.0.1, for development and tests."_s);
    parser.addHelpOption();
    parser.addOptions({
        {u"port"_s, u"Port to listen on (0: one the system chooses)."_s, u"port"_s, u"0"_s},
        {u"state"_s, u"The JSON file that keeps accounts and tokens (required)."_s, u"file"_s},
        {u"id-token-lifetime"_s, u"Seconds an ID token lives (3600)."_s, u"seconds"_s},
        {u"code-lifetime"_s, u"Seconds a sign-in code or browser session waits (600)."_s,
         u"seconds"_s},
        {u"custom-token-lifetime"_s, u"Seconds a custom token can be exchanged (300)."_s,
         u"seconds"_s},
        {u"manifest-version"_s, u"The version the update manifest names (this build's)."_s,
         u"version"_s},
    });
    // process() ends the program itself for --help and for options it does not know.
    parser.process(application);

    // The parser has no notion of a required option, so an absent or blank value is caught here.
    if (parser.value(u"state"_s).trimmed().isEmpty()) {
        std::fputs("--state <file> is required.\n", stderr);
        return 2;
    }
    bool portOk = false;
    const uint port = parser.value(u"port"_s).toUInt(&portOk);
    // The range must be checked before the cast to quint16: 65536 would become 0 and ask for a
    // port the system chooses.
    if (!portOk || port > 65535) {
        std::fputs("--port takes a number from 0 to 65535.\n", stderr);
        return 2;
    }

    // Declared before the server because the handler refers to it: locals go in reverse order, so
    // the server and its sockets are gone before the cloud is. It is filled only after listen(),
    // and the handler drops a connection while it is still empty.
    std::unique_ptr<DevCloud> cloud;
    LoopbackHttpServer server(
        [&cloud](const HttpRequest &request, QTcpSocket *socket) {
            if (cloud) {
                cloud->answer(request, socket);
            } else {
                socket->abort();
            }
        },
        LoopbackHttpServer::Options{DevCloud::kMaxBodyBytes});
    if (!server.listen(quint16(port))) {
        std::fprintf(stderr, "The local development cloud cannot listen on 127.0.0.1:%u: %s\n",
                     port, qPrintable(server.errorString()));
        return 1;
    }

    DevCloud::Options options;
    // With port 0 the address is known only after listen() has succeeded, which is why the cloud
    // is built after the server.
    options.baseUrl = server.baseUrl();
    // The key is new at each start, so one kept from an earlier run does not match; the ready line
    // below is where a client can learn it.
    options.webKey = randomToken(20);
    options.stateFile = parser.value(u"state"_s);
    // The defaults declared in Options serve as fallbacks. The help text above repeats them as
    // 3600, 600 and 300 and has to change along with them.
    options.idTokenLifetime =
        secondsOption(parser, u"id-token-lifetime"_s, options.idTokenLifetime);
    options.codeLifetime = secondsOption(parser, u"code-lifetime"_s, options.codeLifetime);
    options.customTokenLifetime =
        secondsOption(parser, u"custom-token-lifetime"_s, options.customTokenLifetime);
    options.manifestVersion = parser.value(u"manifest-version"_s).trimmed();
    options.output = &printLine;
    try {
        cloud = std::make_unique<DevCloud>(options);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "The local development cloud cannot start: %s\n", error.what());
        // A failed start gives 1, as a failed listen() does, while bad options give 2, so a
        // calling script can tell them apart.
        return 1;
    }

    // Printed only once the port is open and the cloud exists, so a program that waits for this
    // line can connect right away; its request is read when exec() runs the event loop.
    printLine(u"Local development cloud ready at %1 with web key %2"_s.arg(server.baseUrl(),
                                                                           options.webKey));
    return QCoreApplication::exec();
}
