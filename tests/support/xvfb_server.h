#pragma once

#include <string>
#include <sys/types.h>

namespace tovrin::test {

// A virtual X screen for the screenshot tests, started before any application object exists (so
// it uses no Qt) and stopped when the object goes. The server picks a free display itself
// (-displayfd), so tests running side by side never race for one.
class XvfbServer final
{
public:
    XvfbServer() = default;
    ~XvfbServer();
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;

    // Starts "Xvfb" on a screen of width x height x 24 bits; false (with error() set) when it
    // cannot start or names no display within ten seconds.
    bool start(int width, int height);
    // ":<number>", empty before a successful start.
    const std::string &display() const { return m_display; }
    const std::string &error() const { return m_error; }

private:
    pid_t m_pid = -1;
    std::string m_display;
    std::string m_error;
};

} // namespace tovrin::test
