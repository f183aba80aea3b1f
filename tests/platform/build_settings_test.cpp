#include "platform/build_settings.h"

#include "models/exceptions.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using tovrin::platform::BuildSettings;

TEST(BuildSettingsTest, DefaultsComeFromTheBuildAndTestsCanReset)
{
    const BuildSettings defaults = BuildSettings::defaults();
    EXPECT_FALSE(defaults.appVersion.isEmpty());
    EXPECT_FALSE(defaults.buildNumber.isEmpty());
    EXPECT_FALSE(defaults.functionsBaseUrl.isEmpty());
    EXPECT_FALSE(defaults.weatherServiceUrl.isEmpty());
    EXPECT_FALSE(defaults.pythonPackageIndexUrl.isEmpty());
    // The launch options are empty in this build.
    EXPECT_TRUE(defaults.launchAppRoot.isEmpty());
    EXPECT_TRUE(defaults.launchAgentsRoot.isEmpty());
    EXPECT_TRUE(defaults.launchUpdateManifestUrl.isEmpty());
    // The coding agent's launcher is looked up on PATH by its bare name.
    EXPECT_EQ(defaults.codexLauncherPath, u"codex"_s);

    BuildSettings::current().functionsBaseUrl = u"http://127.0.0.1:9"_s;
    EXPECT_EQ(BuildSettings::current().functionsBaseUrl, u"http://127.0.0.1:9"_s);
    BuildSettings::resetForTesting();
    EXPECT_EQ(BuildSettings::current().functionsBaseUrl, defaults.functionsBaseUrl);
}

TEST(BuildSettingsTest, CloudFunctionUrlsJoinOnce)
{
    EXPECT_EQ(BuildSettings::cloudFunctionUrl(u" http://127.0.0.1:9/fn// "_s,
                                              u"getTelemetryAccountStatus"_s),
              u"http://127.0.0.1:9/fn/getTelemetryAccountStatus"_s);
    EXPECT_EQ(BuildSettings::cloudFunctionUrl(u"http://h"_s, u"submitFeedback"_s),
              u"http://h/submitFeedback"_s);
    try {
        BuildSettings::cloudFunctionUrl(u"  / "_s, u"x"_s);
        ADD_FAILURE() << "a blank base must be refused";
    } catch (const tovrin::StateError &error) {
        EXPECT_EQ(error.toText(), u"Bad state: TOVRINAI_FUNCTIONS_BASE_URL is not configured."_s);
    }
}
