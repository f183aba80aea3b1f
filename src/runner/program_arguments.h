#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

// The arguments the program was started with, after its own path, as UTF-8.
class ProgramArguments final
{
public:
    // Copied from the C arguments before the application object can change them; one that is
    // not valid UTF-8 becomes an empty text in its place.
    static std::vector<std::string> fromArgv(int argc, const char *const *argv);

    static bool isUtf8(std::string_view bytes);

    // Pointers into the texts, for the C entry of the application library.
    static std::vector<const char *> pointersTo(const std::vector<std::string> &arguments);
};

} // namespace tovrin
