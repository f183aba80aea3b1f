#include "app/app_services.h"
#include "dev_cloud_process.h"
#include "models/account_session.h"
#include "models/agent.h"
#include "models/file_io.h"
#include "models/html_report_message.h"
#include "models/timestamp.h"
#include "program_sandbox.h"
#include "report_messages.h"
#include "services/account/account_auth_service.h"
#include "services/agents/agent_service.h"
#include "services/config/app_paths.h"
#include "test_environment.h"
#include "test_paths.h"
#include "wait.h"

#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tovrin {
namespace {

using test::waitUntil;

// The program of this build started into its loaded home screen: an account signed in once at
// the local development cloud, its session stored for the start to restore.
class ProgramStartLibrariesTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        m_cloud.emplace(QString::fromUtf8(TOVRIN_DEVCLOUD_PATH),
                        tempFolder(u"cloud"_s) + u"/state.json"_s);
        ASSERT_TRUE(QCoro::waitFor(m_cloud->waitUntilReady()));
        m_cloud->useInSettings();
        {
            AppServices services;
            const AccountSession session = QCoro::waitFor(
                m_cloud->signIn(services.accountAuthService(), u"ana@example.com"_s));
            ASSERT_FALSE(session.uid.isEmpty());
            QCoro::waitFor(services.drain());
        }
        useOpenAiForRuns();
        m_sandbox.emplace(tempFolder(u"program"_s));
        m_sandbox->useProgram(QString::fromUtf8(TOVRIN_PROGRAM_PATH));
        QProcessEnvironment &environment = m_sandbox->environment();
        environment.insert(u"QT_LOGGING_RULES"_s, u"tovrin.startup.info=true"_s);
        environment.insert(u"TOVRINAI_LOCAL_CLOUD_URL"_s, m_cloud->baseUrl);
        environment.insert(u"TOVRINAI_LOCAL_CLOUD_KEY"_s, m_cloud->key);
        environment.remove(u"TOVRINAI_APP_ROOT"_s);
    }

    void TearDown() override
    {
        m_sandbox.reset();
        m_cloud.reset();
        TestEnvironment::TearDown();
    }

    std::optional<test::DevCloudProcess> m_cloud;
    std::optional<test::ProgramSandbox> m_sandbox;
};

// The selected agent's Run Console holds a report card, a web panel on screen from the start:
// the web engine is loaded only after the window's first paint.
TEST_F(ProgramStartLibrariesTest, TheWebEngineIsLoadedOnlyAfterTheExplorersFirstPaint)
{
    // The web panels' module is there to be loaded.
    const QString programFolder = QFileInfo(QString::fromUtf8(TOVRIN_PROGRAM_PATH)).absolutePath();
    ASSERT_TRUE(QFileInfo::exists(programFolder + u"/data/libapp_web.so"_s));
    auto agent = std::make_shared<Agent>(u"a1"_s, u"Researcher"_s, Timestamp::now());
    const Message message =
        test::reportMessage(HtmlReportMessage::kType,
                            test::htmlReport(u"<p>Twelve new orders.</p>"_s, u"Orders"_s).toJson());
    agent->messages.append(message);
    QCoro::waitFor(AgentService(AppPaths::instance()).saveAgents({agent}));

    QProcess &program = m_sandbox->start();
    QByteArray errors;
    const auto said = [&](const char *line) {
        return waitUntil(
                   [&] {
                       errors += program.readAllStandardError();
                       return errors.contains(line) || program.state() == QProcess::NotRunning;
                   },
                   60s)
               && errors.contains(line);
    };
    ASSERT_TRUE(said("Explorer first painted")) << errors.toStdString();
    const std::optional<QString> maps =
        FileIo::readUtf8IfExists(u"/proc/%1/maps"_s.arg(program.processId()));
    ASSERT_TRUE(maps.has_value());
    EXPECT_TRUE(maps->contains(u"/data/libapp.so"_s));
    // The report card then loads the module, after the paint. The engine may be loaded by the
    // time the maps are read, but only through the module, whose line follows the paint's.
    ASSERT_TRUE(said("Web view module loading")) << errors.toStdString();
    EXPECT_LT(errors.indexOf("Explorer first painted"), errors.indexOf("Web view module loading"));
    if (maps->contains(u"libQt6WebEngine"_s)) {
        EXPECT_TRUE(maps->contains(u"libapp_web"_s));
    }
    // The module uses the application library already loaded: one copy of it in the process.
    QStringList appMappings;
    ASSERT_TRUE(waitUntil([&] {
        const QString now = FileIo::readUtf8IfExists(u"/proc/%1/maps"_s.arg(program.processId()))
                                .value_or(QString());
        appMappings = now.split(u'\n').filter(u"/data/libapp.so"_s);
        return now.contains(u"libapp_web"_s);
    }));
    EXPECT_EQ(appMappings.filter(u" 00000000 "_s).size(), 1)
        << appMappings.join(u'\n').toStdString();
}

} // namespace
} // namespace tovrin
