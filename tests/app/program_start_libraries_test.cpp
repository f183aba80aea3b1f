#include "app/app_services.h"
#include "dev_cloud_process.h"
#include "models/account_session.h"
#include "models/file_io.h"
#include "program_sandbox.h"
#include "services/account/account_auth_service.h"
#include "test_environment.h"
#include "wait.h"

#include <QFileInfo>
#include <QProcess>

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

TEST_F(ProgramStartLibrariesTest, TheExplorerPaintsWithoutTheWebEngineLoaded)
{
    // The web panels' module is there to be loaded; the start leaves it alone.
    const QString programFolder = QFileInfo(QString::fromUtf8(TOVRIN_PROGRAM_PATH)).absolutePath();
    ASSERT_TRUE(QFileInfo::exists(programFolder + u"/data/libapp_web.so"_s));

    QProcess &program = m_sandbox->start();
    QByteArray errors;
    const bool painted = waitUntil(
        [&] {
            errors += program.readAllStandardError();
            return errors.contains("Explorer first painted")
                   || program.state() == QProcess::NotRunning;
        },
        60s);
    ASSERT_TRUE(painted && errors.contains("Explorer first painted")) << errors.toStdString();

    const std::optional<QString> maps =
        FileIo::readUtf8IfExists(u"/proc/%1/maps"_s.arg(program.processId()));
    ASSERT_TRUE(maps.has_value());
    EXPECT_TRUE(maps->contains(u"/data/libapp.so"_s));
    EXPECT_FALSE(maps->contains(u"libapp_web"_s));
    EXPECT_FALSE(maps->contains(u"libQt6WebEngine"_s));
}

} // namespace
} // namespace tovrin
