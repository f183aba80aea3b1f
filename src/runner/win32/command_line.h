#pragma once

#include <string>
#include <vector>

namespace tovrin::win32 {

// The process's arguments after the program path, split from its command line, each as UTF-8;
// an argument that is not valid UTF-16 becomes an empty text in its place. Empty when the
// command line cannot be split.
std::vector<std::string> CommandLineArgumentsUtf8();

// A wide text as UTF-8; a null or empty text, or one that is not valid UTF-16 (a lone
// surrogate), gives an empty text.
std::string Utf16ToUtf8(const wchar_t *text);

} // namespace tovrin::win32
