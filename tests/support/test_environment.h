#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sys/types.h>

namespace tovrin::test {

// Gives each test its own home, data root, agents root, application root and working folder in
// a temporary folder, and puts the process back as it was afterwards: environment, working folder,
// clock, build settings and every process-wide singleton. Every remote host of the build settings
// (cloud functions, web site, identity, secure token, analytics, OpenAI, Anthropic, Groq) is blank
// during a test: each test sets the hosts it uses to its loopback fakes.
//
// Environment in force during a test: HOME = <tmp>/home (so the data root is
// <tmp>/home/TovrinAIStudio), LOCALAPPDATA, APPDATA and USERPROFILE unset,
// XDG_CONFIG_HOME = <tmp>/config, XDG_DATA_HOME = <tmp>/xdg-data, every TOVRINAI_* variable unset
// except TOVRINAI_APP_ROOT = <tmp>/app and TOVRINAI_AGENTS_ROOT = <tmp>/agents. The application
// root holds "codegen_runtime", a link to the build's copy of the compiled scripts' helper module.
class TestEnvironment : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    QString tempRoot() const;
    // The folder <tmp>/<name>, created with its parents when missing.
    QString tempFolder(const QString &name) const;
    QString homePath() const;
    QString dataRoot() const;
    QString agentsRoot() const;
    QString appRoot() const;
    QString configHome() const;
    QString dataHome() const;

    // Signs the account in the way sign-in does: writes "app_config.toml" naming it, then
    // re-initialises AppPaths. No session is stored.
    QCoro::Task<> signIn(QString uid = QStringLiteral("abc"),
                         QString email = QStringLiteral("a@b.c"));
    // Signs in, then writes the account's configuration: this agents root, and OpenAI's
    // "gpt-5.5" with the key "sk-test" as the run model. The gateway reads it at its next
    // loadInitialSettings().
    QCoro::Task<> signInWithOpenAi();
    // Writes that configuration for the account signed in now.
    void useOpenAiForRuns() const;
    // The data folder of an account: <data root>/a/<account key>.
    QString accountRoot(const QString &uid = QStringLiteral("abc")) const;
    // A path below the agents root.
    QString underAgents(const QString &relative) const;
    // Writes a file below the agents root, creating its folders.
    void putUnderAgents(const QString &relative, const QByteArray &bytes) const;
    void putUnderAgents(const QString &relative, const QString &text) const;
    // The UTF-8 text of a file below the agents root, "<missing>" when there is none.
    QString readUnderAgents(const QString &relative) const;

    // Sets or unsets one environment variable for this test only.
    void setEnv(const char *name, const QString &value);
    void unsetEnv(const char *name);

private:
    void rememberEnv(const char *name);
    static void blankRemoteHosts();

    std::unique_ptr<QTemporaryDir> m_temp;
    QMap<QByteArray, std::optional<QByteArray>> m_savedEnv;
    QString m_savedWorkingDirectory;
};

// The permission bits of the file or folder at path (for example 0600), 0 when it is missing.
mode_t modeOf(const QString &path);

} // namespace tovrin::test
