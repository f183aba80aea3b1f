/*
 * Splits the process's wide command line by the system's rules and converts each argument to UTF-8
 * in two passes, one to measure and one to write.
 */
#include "runner/win32/command_line.h"

#include <windows.h>

#include <shellapi.h>

namespace tovrin::win32 {

std::vector<std::string> CommandLineArgumentsUtf8()
{
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t **split = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (split == nullptr) {
        return arguments;
    }
    for (int i = 1; i < count; ++i) {
        arguments.push_back(Utf16ToUtf8(split[i]));
    }
    ::LocalFree(split);
    return arguments;
}

std::string Utf16ToUtf8(const wchar_t *text)
{
    if (text == nullptr) {
        return {};
    }
    // With the terminator (-1), the size includes it; the text's own length is one less.
    const int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0,
                                           nullptr, nullptr);
    // For "ab" the size is 3 and the length 2. An empty text gives 0 and a failed conversion -1,
    // so both return below.
    const int length = size - 1;
    if (length <= 0) {
        return {};
    }
    std::string converted(static_cast<size_t>(length), '\0');
    // This writes size bytes, one more than the length; the last is a zero that falls on the
    // string's own terminator.
    const int written = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1,
                                              converted.data(), size, nullptr, nullptr);
    if (written == 0) {
        return {};
    }
    return converted;
}

} // namespace tovrin::win32
