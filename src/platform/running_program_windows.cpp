#include "platform/running_program.h"

#include "models/exceptions.h"

#include <windows.h>

#include <vector>

using namespace Qt::StringLiterals;

namespace tovrin::platform {

QString RunningProgram::executablePath()
{
    // Start with the classic 260-unit buffer and grow it while the path was cut short, so that
    // programs installed below long paths still resolve.
    DWORD capacity = MAX_PATH;
    while (true) {
        std::vector<wchar_t> buffer(capacity);
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), capacity);
        if (length == 0) {
            throw PlatformException(u"GetModuleFileName failed"_s, GetLastError());
        }
        if (length < capacity && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            const QString path = QString::fromWCharArray(buffer.data(), length);
            if (path.trimmed().isEmpty()) {
                throw FormatException(u"Resolved Windows executable path is empty"_s);
            }
            return path;
        }
        if (capacity >= 32768) {
            throw PlatformException(u"GetModuleFileName failed"_s, ERROR_INSUFFICIENT_BUFFER);
        }
        capacity *= 2;
    }
}

} // namespace tovrin::platform
