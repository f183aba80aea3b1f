/*
 * Checks the values BuildSettings starts with, how it joins the address of a cloud function, and
 * when a local cloud named in the environment may replace its hosts and key. Most checks work on
 * copies taken from defaults(). Only the first test writes to the shared current() object, and it
 * resets that object itself.
 */
#include "platform/build_settings.h"

#include "models/exceptions.h"

#include <QProcessEnvironment>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using tovrin::platform::BuildSettings;

TEST(BuildSettingsTest, DefaultsComeFromTheBuildAndTestsCanReset)
{
    // This copy is taken before anything is changed, so it also serves as the reference after the
    // reset below.
    const BuildSettings defaults = BuildSettings::defaults();
    EXPECT_FALSE(defaults.appVersion.isEmpty());
    EXPECT_FALSE(defaults.buildNumber.isEmpty());
    // The maker's functions and web site are not this project's to run: a build names them.
    EXPECT_TRUE(defaults.functionsBaseUrl.isEmpty());
    EXPECT_TRUE(defaults.webSiteBaseUrl.isEmpty());
    EXPECT_FALSE(defaults.identityBaseUrl.isEmpty());
    EXPECT_FALSE(defaults.secureTokenBaseUrl.isEmpty());
    // The two identity hosts above are set and still don't make the build name a cloud.
    EXPECT_FALSE(defaults.namesCloud());
    EXPECT_FALSE(defaults.weatherServiceUrl.isEmpty());
    EXPECT_FALSE(defaults.pythonPackageIndexUrl.isEmpty());
    // The launch options are empty in this build.
    EXPECT_TRUE(defaults.launchAppRoot.isEmpty());
    EXPECT_TRUE(defaults.launchAgentsRoot.isEmpty());
    EXPECT_TRUE(defaults.launchUpdateManifestUrl.isEmpty());
    // The coding agent's launcher is looked up on PATH by its bare name.
    EXPECT_EQ(defaults.codexLauncherPath, u"codex"_s);

    // current() hands out the shared settings themselves, so the change shows in the next call and
    // lasts until resetForTesting.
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
    // Trimming and dropping the slash leave nothing of "  / ", so it counts as not configured. The
    // try block is there because the text of the error is checked, not just its type.
    try {
        BuildSettings::cloudFunctionUrl(u"  / "_s, u"x"_s);
        ADD_FAILURE() << "a blank base must be refused";
    } catch (const tovrin::StateError &error) {
        EXPECT_EQ(error.toText(), u"Bad state: TOVRINAI_FUNCTIONS_BASE_URL is not configured."_s);
    }
}

TEST(BuildSettingsTest, TheLocalDevelopmentCloudStandsInOnlyForABuildNamingNone)
{
    // There are three outcomes: applied, refused, or neither when the variable is ignored. No row
    // sets both flags, and base is filled only where the cloud is applied.
    struct Case
    {
        const char *name;
        bool buildNamesCloud;
        QString url;
        QString key;
        bool applied;
        bool refused;
        QString base; // the four hosts afterwards, when applied
    };
    // The host is judged as a whole, so 127.0.0.1.example.com is refused although it begins like a
    // loopback address. A user name, an https scheme, a bad port or a blank key is refused as
    // well. A blank address counts as unset even when a key is given.
    const Case cases[] = {
        {"build names a cloud", true, u"http://127.0.0.1:4000"_s, u"k"_s, false, false, {}},
        {"loopback address", false, u" http://127.0.0.1:4000/ "_s, u"k"_s, true, false,
         u"http://127.0.0.1:4000"_s},
        {"localhost", false, u"http://localhost:4000"_s, u"k"_s, true, false,
         u"http://localhost:4000"_s},
        {"IPv6 loopback", false, u"http://[::1]:4000"_s, u"k"_s, true, false,
         u"http://[::1]:4000"_s},
        {"remote address", false, u"http://cloud.example.com:4000"_s, u"k"_s, false, true, {}},
        {"a loopback look-alike",
         false,
         u"http://127.0.0.1.example.com"_s,
         u"k"_s,
         false,
         true,
         {}},
        {"https scheme", false, u"https://127.0.0.1:4000"_s, u"k"_s, false, true, {}},
        {"malformed", false, u"http://127.0.0.1:port"_s, u"k"_s, false, true, {}},
        {"credentials", false, u"http://me@127.0.0.1:4000"_s, u"k"_s, false, true, {}},
        {"no key", false, u"http://127.0.0.1:4000"_s, u" "_s, false, true, {}},
        {"variable blank", false, u"  "_s, u"k"_s, false, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BuildSettings settings = BuildSettings::defaults();
        // With these two values the build names its own cloud, which must win over a perfectly
        // good local address.
        if (c.buildNamesCloud) {
            settings.functionsBaseUrl = u"https://functions.example.com"_s;
            settings.identityWebKey = u"build-key"_s;
        }
        const BuildSettings before = settings;
        // The variables live in a local object that is passed in, so this program's own
        // environment stays untouched.
        QProcessEnvironment environment;
        environment.insert(u"TOVRINAI_LOCAL_CLOUD_URL"_s, c.url);
        environment.insert(u"TOVRINAI_LOCAL_CLOUD_KEY"_s, c.key);
        const BuildSettings::LocalCloudChoice choice =
            settings.applyLocalDevelopmentCloud(environment);
        EXPECT_EQ(choice.applied, c.applied);
        EXPECT_EQ(choice.refused, c.refused);
        // Any address that isn't blank gets a message, even in the first case, where it is neither
        // applied nor refused.
        EXPECT_EQ(choice.message.isEmpty(), c.url.trimmed().isEmpty());
        if (c.applied) {
            EXPECT_EQ(choice.message, u"Using the local development cloud at %1."_s.arg(c.base));
            for (const QString &host : {settings.functionsBaseUrl, settings.webSiteBaseUrl,
                                        settings.identityBaseUrl, settings.secureTokenBaseUrl}) {
                EXPECT_EQ(host, c.base);
            }
            EXPECT_EQ(settings.identityWebKey, c.key);
            EXPECT_TRUE(settings.namesCloud());
        } else {
            // A refused or ignored cloud must leave all five values alone; a mix of local and
            // built-in hosts would send the key of one to the other.
            EXPECT_EQ(settings.functionsBaseUrl, before.functionsBaseUrl);
            EXPECT_EQ(settings.webSiteBaseUrl, before.webSiteBaseUrl);
            EXPECT_EQ(settings.identityBaseUrl, before.identityBaseUrl);
            EXPECT_EQ(settings.secureTokenBaseUrl, before.secureTokenBaseUrl);
            EXPECT_EQ(settings.identityWebKey, before.identityWebKey);
        }
    }
}
