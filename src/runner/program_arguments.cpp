/*
 * Copies argv into strings of its own and lends them out again as C pointers. An unusable argument
 * keeps its place, so later ones do not shift.
 */
#include "runner/program_arguments.h"

#include <QStringDecoder>

namespace tovrin {

std::vector<std::string> ProgramArguments::fromArgv(int argc, const char *const *argv)
{
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        arguments.emplace_back(isUtf8(argument) ? std::string(argument) : std::string());
    }
    return arguments;
}

bool ProgramArguments::isUtf8(std::string_view bytes)
{
    // The decoder refuses overlong forms, surrogates and cut sequences.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder works only when its result is converted to a QString, so hasError() means
    // nothing before this line.
    const QString decoded = decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    return !decoder.hasError();
}

std::vector<const char *> ProgramArguments::pointersTo(const std::vector<std::string> &arguments)
{
    std::vector<const char *> pointers;
    pointers.reserve(arguments.size() + 1);
    for (const std::string &argument : arguments) {
        pointers.push_back(argument.c_str());
    }
    // The closing null is not part of the argument count. The pointers hold while the strings stay
    // unchanged.
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace tovrin
