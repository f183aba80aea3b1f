#pragma once

#include <string>
#include <vector>

class QWidget;

namespace tovrin {

// The steps of the program's start and end that differ between the systems.
class RunnerPlatform final
{
public:
    // Before the application object exists (Windows: the console and COM).
    static void prepareProcess();
    // Last, after the claim was given up (Windows: COM).
    static void finishProcess();

    // The arguments after the program path, as UTF-8; one that cannot be converted becomes an
    // empty text in its place. Read before the application object can change argv.
    static std::vector<std::string> arguments(int argc, char **argv);

    // The token with which the desktop lets another program take the focus for this start;
    // empty when it gave none.
    static std::string activationToken();
    // Hands a later start's token to the windowing system just before the window is activated.
    static void useActivationToken(const std::string &token);

    // A later start, before it hands over: brings the running copy's window forward where only
    // the process the user started may do so (Windows).
    static void raiseRunningCopy();

    // The host window's native part once it exists (Windows: the title bar's theme).
    static void prepareHostWindow(QWidget &window);
};

} // namespace tovrin
