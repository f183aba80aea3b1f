/*
 * Keeps one development cloud process and its sign-in result for the whole program, and writes the
 * account settings for runs. The first signedInCloud() call starts the process, then applies its
 * settings and initialises the paths before signing in. That call needs temporaryRoot() to be
 * valid, since the cloud's state file goes there.
 */
#include "bench_cloud_account.h"

#include "bench_environment.h"
#include "dev_cloud_process.h"
#include "models/file_io.h"
#include "services/account/account_auth_service.h"
#include "services/config/app_paths.h"
#include "test_paths.h"

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;

namespace tovrin::bench {

namespace {

test::DevCloudProcess *g_cloud = nullptr;
bool g_signedIn = false;

} // namespace

test::DevCloudProcess *signedInCloud()
{
    // A failed start or sign-in is remembered as well: g_cloud stays set and g_signedIn false, so
    // later calls give null at once, without another attempt, until stopCloud().
    if (g_cloud) {
        return g_signedIn ? g_cloud : nullptr;
    }
    g_cloud = new test::DevCloudProcess(QString::fromUtf8(TOVRIN_DEVCLOUD_PATH),
                                        temporaryRoot().path() + u"/cloud-state.json"_s);
    if (!QCoro::waitFor(g_cloud->waitUntilReady())) {
        return nullptr;
    }
    g_cloud->useInSettings();
    QCoro::waitFor(AppPaths::initialize());
    AccountAuthService auth;
    const AccountSession session = QCoro::waitFor(g_cloud->signIn(auth, u"bench@example.com"_s));
    g_signedIn = !session.uid.isEmpty();
    return g_signedIn ? g_cloud : nullptr;
}

void stopCloud()
{
    delete g_cloud;
    g_cloud = nullptr;
    g_signedIn = false;
}

void useOpenAiAccount(const QString &agentsRoot)
{
    FileIo::writeTextAtomic(
        AppPaths::instance().accountConfigPath(),
        u"agents_root_path = '%1'\n"
        u"llm_providers_json = '[{\"id\":\"openai\",\"providerId\":\"openai\","
        u"\"apiKey\":\"sk-bench\"}]'\n"
        u"enabled_llms_json = '[{\"id\":\"openai_main\",\"providerId\":\"openai\","
        u"\"modelId\":\"gpt-5.5\"}]'\n"
        u"default_run_llm_id = 'openai_main'\n"_s.arg(agentsRoot));
    QCoro::waitFor(AppPaths::initialize());
}

} // namespace tovrin::bench
