/*
 * Supplies the one implementation behind OllamaInstaller::create: it asks the platform layer for
 * the install command, passing the configured download address, and runs it through the caller's
 * command runner.
 */
#include "services/llm/ollama_installer.h"

#include "platform/build_settings.h"
#include "platform/ollama_programs.h"
#include "services/command_runner.h"

namespace tovrin {

namespace {

class PackageManagerInstaller final : public OllamaInstaller
{
public:
    explicit PackageManagerInstaller(CommandRunner &runner)
        : m_runner(runner)
    {
    }

    QCoro::Task<CommandResult> install() override
    {
        const platform::LaunchCommand command = platform::OllamaPrograms::installCommand(
            platform::BuildSettings::current().ollamaDownloadUrl);
        // A non-zero exit code is returned like any other; OllamaSetupService::installOllama turns
        // it into an exception.
        CommandResult result = co_await m_runner.run(command.program, command.arguments, true);
        co_return result;
    }

private:
    CommandRunner &m_runner;
};

} // namespace

std::unique_ptr<OllamaInstaller> OllamaInstaller::create(CommandRunner &runner)
{
    return std::make_unique<PackageManagerInstaller>(runner);
}

} // namespace tovrin
