/*
 * Checks where the Ollama program is expected on Linux and that an automatic installation is
 * refused there. The candidate list depends on HOME, which the test changes through its
 * environment fixture.
 */
#include "platform/ollama_programs.h"

#include "models/exceptions.h"
#include "test_environment.h"

using namespace Qt::StringLiterals;
using tovrin::platform::OllamaPrograms;

namespace {

class OllamaProgramsTest : public tovrin::test::TestEnvironment
{
};

TEST_F(OllamaProgramsTest, TheInstallCandidatesFollowHome)
{
    // Linux searches the PATH in this process; nothing is started for it.
    EXPECT_FALSE(OllamaPrograms::pathLookupCommand().has_value());

    // HOME is read anew on each call, so the second list below differs from this one without any
    // reset.
    setEnv("HOME", u"/home/user"_s);
    EXPECT_EQ(OllamaPrograms::installCandidates(),
              (QStringList{u"/home/user/.local/bin/ollama"_s, u"/usr/local/bin/ollama"_s,
                           u"/usr/bin/ollama"_s}));
    // A blank HOME counts as none. Its entry is dropped, since "  /.local/bin/ollama" would be a
    // relative path.
    setEnv("HOME", u"  "_s);
    EXPECT_EQ(OllamaPrograms::installCandidates(),
              (QStringList{u"/usr/local/bin/ollama"_s, u"/usr/bin/ollama"_s}));
}

TEST_F(OllamaProgramsTest, LinuxHasNoAutomaticInstaller)
{
    // The error is caught so that its text can be checked: it has to pass on the download address
    // it was given.
    try {
        OllamaPrograms::installCommand(u"https://example.test/download"_s);
        ADD_FAILURE() << "the installation must be refused";
    } catch (const tovrin::Exception &error) {
        EXPECT_EQ(error.toText(), u"Exception: Ollama cannot be installed automatically on this "
                                  "system. Install it from https://example.test/download and try "
                                  "again."_s);
    }
}

} // namespace
