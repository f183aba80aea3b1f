#include "platform/running_program.h"

#include "models/exceptions.h"

#include <QFile>

#include <cerrno>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace tovrin::platform {

QString RunningProgram::executablePath()
{
    // readlink does not say how long the target is, so grow the buffer until the path fits.
    std::vector<char> buffer(4096);
    while (true) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            throw PlatformException(u"readlink /proc/self/exe failed"_s, errno);
        }
        if (static_cast<size_t>(length) < buffer.size()) {
            const QString path = QFile::decodeName(QByteArray(buffer.data(), length));
            if (path.trimmed().isEmpty()) {
                throw FormatException(u"Resolved executable path is empty"_s);
            }
            return path;
        }
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace tovrin::platform
