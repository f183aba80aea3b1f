#include "platform/build_settings.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using tovrin::platform::BuildSettings;

TEST(BuildSettingsTest, DefaultsComeFromTheBuildAndTestsCanReset)
{
    const BuildSettings defaults = BuildSettings::defaults();
    EXPECT_FALSE(defaults.appVersion.isEmpty());
    EXPECT_FALSE(defaults.buildNumber.isEmpty());
    EXPECT_FALSE(defaults.functionsBaseUrl.isEmpty());
    // The launch options are empty in this build.
    EXPECT_TRUE(defaults.launchAppRoot.isEmpty());
    EXPECT_TRUE(defaults.launchAgentsRoot.isEmpty());
    EXPECT_TRUE(defaults.launchUpdateManifestUrl.isEmpty());

    BuildSettings::current().functionsBaseUrl = u"http://127.0.0.1:9"_s;
    EXPECT_EQ(BuildSettings::current().functionsBaseUrl, u"http://127.0.0.1:9"_s);
    BuildSettings::resetForTesting();
    EXPECT_EQ(BuildSettings::current().functionsBaseUrl, defaults.functionsBaseUrl);
}
