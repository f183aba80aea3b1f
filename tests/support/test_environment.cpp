/*
 * Moves the process into a throwaway folder tree for one test and puts it back afterwards. SetUp
 * builds the tree, points the environment variables and working folder at it and then resets the
 * process-wide state; TearDown resets that state again before it restores folder and variables.
 * setEnv and unsetEnv store a variable's old value in m_savedEnv before changing it, and TearDown
 * works from that map. The path and file helpers on the tree need SetUp to have made it.
 */
#include "test_environment.h"

#include "models/account_path_key.h"
#include "models/clock.h"
#include "models/file_io.h"
#include "models/ids.h"
#include "models/singletons.h"
#include "platform/build_settings.h"
#include "services/config/app_bootstrap_config_service.h"
#include "services/config/app_paths.h"
#include "test_paths.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace tovrin::test {

void TestEnvironment::SetUp()
{
    m_temp = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(m_temp->isValid());
    for (const QString &folder :
         {u"home"_s, u"config"_s, u"xdg-data"_s, u"agents"_s, u"app"_s, u"cwd"_s}) {
        ASSERT_TRUE(QDir().mkpath(m_temp->filePath(folder)));
    }

    const QStringList names = QProcessEnvironment::systemEnvironment().keys();
    for (const QString &name : names) {
        // Clears what the surrounding shell may have set. This must come before the setEnv calls
        // below, or it would remove the two variables of this prefix that they set.
        if (name.startsWith(u"TOVRINAI_"_s)) {
            unsetEnv(name.toUtf8().constData());
        }
    }
    setEnv("HOME", homePath());
    unsetEnv("LOCALAPPDATA");
    unsetEnv("APPDATA");
    unsetEnv("USERPROFILE");
    setEnv("XDG_CONFIG_HOME", configHome());
    setEnv("XDG_DATA_HOME", dataHome());
    setEnv("TOVRINAI_APP_ROOT", appRoot());
    setEnv("TOVRINAI_AGENTS_ROOT", agentsRoot());
    // The application root holds the build's copy of the compiled scripts' helper module.
    ASSERT_TRUE(QFile::link(QStringLiteral(TOVRIN_CODEGEN_RUNTIME_DIR),
                            m_temp->filePath(u"app/codegen_runtime"_s)));

    m_savedWorkingDirectory = QDir::currentPath();
    QDir::setCurrent(m_temp->filePath(u"cwd"_s));

    Singletons::resetAll();
    Clock::resetForTesting();
    Ids::resetForTesting();
    platform::BuildSettings::resetForTesting();
    blankRemoteHosts();
}

void TestEnvironment::blankRemoteHosts()
{
    // A test that forgets to point a service at its fake peer fails at once instead of reaching
    // out to the internet; the loopback Ollama address stays.
    platform::BuildSettings &settings = platform::BuildSettings::current();
    for (QString *host :
         {&settings.functionsBaseUrl, &settings.webSiteBaseUrl, &settings.identityBaseUrl,
          &settings.secureTokenBaseUrl, &settings.analyticsHost, &settings.openAiBaseUrl,
          &settings.anthropicBaseUrl, &settings.groqBaseUrl}) {
        host->clear();
    }
}

void TestEnvironment::TearDown()
{
    Singletons::resetAll();
    Clock::resetForTesting();
    Ids::resetForTesting();
    platform::BuildSettings::resetForTesting();
    // GoogleTest calls TearDown even after a failed ASSERT in SetUp, which may have stopped before
    // the folder was saved.
    if (!m_savedWorkingDirectory.isEmpty()) {
        QDir::setCurrent(m_savedWorkingDirectory);
    }
    for (auto it = m_savedEnv.cbegin(); it != m_savedEnv.cend(); ++it) {
        if (it.value()) {
            qputenv(it.key().constData(), *it.value());
        } else {
            qunsetenv(it.key().constData());
        }
    }
    m_savedEnv.clear();
    // Deletes the tree, which is why the working folder, itself inside the tree, is left first.
    m_temp.reset();
}

QString TestEnvironment::underAgents(const QString &relative) const
{
    return agentsRoot() + u'/' + relative;
}

void TestEnvironment::putUnderAgents(const QString &relative, const QByteArray &bytes) const
{
    FileIo::writeBytesAtomic(underAgents(relative), bytes);
}

void TestEnvironment::putUnderAgents(const QString &relative, const QString &text) const
{
    putUnderAgents(relative, text.toUtf8());
}

QString TestEnvironment::readUnderAgents(const QString &relative) const
{
    // An absent file reads as "<missing>", so in a comparison it differs from an empty one.
    return FileIo::readUtf8IfExists(underAgents(relative)).value_or(u"<missing>"_s);
}

QString TestEnvironment::tempRoot() const
{
    return m_temp->path();
}

QString TestEnvironment::tempFolder(const QString &name) const
{
    // A repeated call with the same name returns the same folder with its contents, and a name
    // such as "home" returns the one SetUp made.
    const QString path = m_temp->filePath(name);
    QDir().mkpath(path);
    return path;
}

QString TestEnvironment::homePath() const
{
    return m_temp->filePath(u"home"_s);
}

QString TestEnvironment::dataRoot() const
{
    return homePath() + u"/TovrinAIStudio"_s;
}

QString TestEnvironment::agentsRoot() const
{
    return m_temp->filePath(u"agents"_s);
}

QString TestEnvironment::appRoot() const
{
    return m_temp->filePath(u"app"_s);
}

QString TestEnvironment::configHome() const
{
    return m_temp->filePath(u"config"_s);
}

QString TestEnvironment::dataHome() const
{
    return m_temp->filePath(u"xdg-data"_s);
}

QCoro::Task<> TestEnvironment::signIn(QString uid, QString email)
{
    // Written first, so that the account file is in place when AppPaths is initialised.
    FileIo::writeTextAtomic(AppBootstrapConfigService::configPath(),
                            AppBootstrapConfigService::encodeToml({uid, email}));
    co_await AppPaths::initialize();
}

QCoro::Task<> TestEnvironment::signInWithOpenAi()
{
    co_await signIn();
    useOpenAiForRuns();
}

void TestEnvironment::useOpenAiForRuns() const
{
    // Replaces the account's whole configuration file. The ids form a chain: default_run_llm_id
    // names openai_main, whose providerId names the provider openai, so renaming one means
    // renaming its references too.
    FileIo::writeTextAtomic(
        AppPaths::instance().accountConfigPath(),
        u"agents_root_path = '%1'\n"
        u"llm_providers_json = '[{\"id\":\"openai\",\"providerId\":\"openai\","
        u"\"apiKey\":\"sk-test\"}]'\n"
        u"enabled_llms_json = '[{\"id\":\"openai_main\",\"providerId\":\"openai\","
        u"\"modelId\":\"gpt-5.5\"}]'\n"
        u"default_run_llm_id = 'openai_main'\n"_s.arg(agentsRoot()));
}

QString TestEnvironment::accountRoot(const QString &uid) const
{
    return dataRoot() + u"/a/"_s + AccountPathKey::forUid(uid);
}

void TestEnvironment::rememberEnv(const char *name)
{
    // The first value wins. If HOME was /root, SetUp stores that, and a later setEnv on HOME in
    // the test returns here, so TearDown restores /root and not the temporary path.
    if (m_savedEnv.contains(name)) {
        return;
    }
    // A variable that is set but empty is stored as an empty value and an absent one as no value,
    // so TearDown can set the first and unset the second.
    m_savedEnv.insert(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name))
                                                            : std::nullopt);
}

void TestEnvironment::setEnv(const char *name, const QString &value)
{
    rememberEnv(name);
    qputenv(name, value.toUtf8());
}

void TestEnvironment::unsetEnv(const char *name)
{
    rememberEnv(name);
    qunsetenv(name);
}

mode_t modeOf(const QString &path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        // A path that can't be examined gives 0, the same as a file without any permission bits.
        return 0;
    }
    // Drops the file type and keeps the permission and special bits: 0100644 for a regular file
    // becomes 0644.
    return info.st_mode & 07777;
}

} // namespace tovrin::test
