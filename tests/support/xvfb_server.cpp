/*
 * Runs Xvfb as a child process and learns its display number through a pipe. start() hands the
 * server the write end, waits for a line on the read end and turns it into the display name. One
 * object serves one server, as m_pid holds a single process; the destructor also ends a server
 * that ran but named no display.
 */
#include "xvfb_server.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace tovrin::test {

XvfbServer::~XvfbServer()
{
    // The guard matters: kill() with -1 would signal every process it may reach. Waiting
    // afterwards reaps the child.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
}

bool XvfbServer::start(int width, int height)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        m_error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    // pipe() sets no close-on-exec flag, so the child inherits the write end under this same
    // number.
    const std::string fd = std::to_string(pipeFds[1]);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<std::string> arguments{"Xvfb", "-displayfd", fd,    "-screen", "0",
                                       screen, "-nolisten",  "tcp", "-br",     "-noreset"};
    std::vector<char *> argv;
    for (std::string &argument : arguments) {
        argv.push_back(argument.data());
    }
    // The spawn call needs a null-terminated array; its pointers lead into arguments, which must
    // stay unchanged until then.
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    const int spawned = ::posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        // The pid is unspecified after a failed spawn, so it is reset for the destructor. The
        // error comes as the return value, not in errno.
        m_pid = -1;
        ::close(pipeFds[0]);
        m_error = std::string("Xvfb did not start: ") + std::strerror(spawned);
        return false;
    }

    // The server writes its display number and a line end once it accepts connections.
    std::string number;
    pollfd readable{pipeFds[0], POLLIN, 0};
    // The number may arrive in pieces. If the server exits early, read() gives 0, which works only
    // because the parent has closed its own write end.
    while (number.find('\n') == std::string::npos) {
        if (::poll(&readable, 1, 10000) <= 0) {
            break;
        }
        char buffer[32];
        const ssize_t read = ::read(pipeFds[0], buffer, sizeof buffer);
        if (read <= 0) {
            break;
        }
        number.append(buffer, size_t(read));
    }
    ::close(pipeFds[0]);
    const auto end = number.find('\n');
    // "99" with a line end becomes ":99"; a bare line end or a number cut off before it fails.
    if (end == std::string::npos || end == 0) {
        m_error = "Xvfb named no display";
        return false;
    }
    m_display = ":" + number.substr(0, end);
    return true;
}

} // namespace tovrin::test
