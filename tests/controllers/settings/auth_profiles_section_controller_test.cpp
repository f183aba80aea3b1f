/*
 * Drives the auth profiles section of the settings dialog through its real profile store, while
 * the dialog's other services are scripted. The first two tests work on the in-memory list alone:
 * adding, removing, selecting and editing profiles. The coroutine tests go through the store,
 * where a save needs a signed-in account and a load replaces the working list. Edits reach the
 * disk only when the list is saved, so a load before that discards them.
 */
#include "controllers/settings/auth_profiles_section_controller.h"

#include "controllers/settings/settings_dialog_controller.h"
#include "coro_test.h"
#include "scripted_settings_services.h"
#include "services/config/app_config_service.h"
#include "services/config/app_paths.h"
#include "services/config/auth_service.h"
#include "test_environment.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

// Without a second argument the secret is a null string, which gives a profile that has no secret
// saved.
AuthProfile profile(const QString &id, const QString &secret = QString())
{
    AuthProfile p;
    p.id = id;
    p.name = u"Profile "_s + id;
    p.secret = secret;
    return p;
}

QStringList idsOf(const QList<AuthProfile> &profiles)
{
    QStringList ids;
    for (const AuthProfile &p : profiles) {
        ids.append(p.id);
    }
    return ids;
}

class AuthProfilesSectionControllerTest : public test::TestEnvironment
{
protected:
    // A dialog on the real profile store.
    std::unique_ptr<SettingsDialogController> makeDialog()
    {
        SettingsDialogServices services = fakes.services();
        // Only the profile store is swapped for the real one; what `fakes` supplies for the rest
        // stays in place.
        services.authProfiles = SettingsDialogServices::productAuthProfiles();
        return std::make_unique<SettingsDialogController>(std::move(services), u"Dark"_s, nullptr);
    }

    // Needs signIn() first, because the store refuses to save without an account. The list is
    // taken by value, so the coroutine keeps its own copy while it is suspended.
    static QCoro::Task<> storeProfiles(QList<AuthProfile> profiles)
    {
        co_await AuthService::instance().saveProfiles(std::move(profiles));
    }

    test::ScriptedSettingsServices fakes;
};

TEST_F(AuthProfilesSectionControllerTest, AddAndRemoveKeepASensibleSelection)
{
    auto dialog = makeDialog();
    AuthProfilesSectionController &section = dialog->authProfiles();
    EXPECT_FALSE(section.hasValidSelection());
    section.addAuthProfile();
    ASSERT_EQ(section.authProfiles().size(), 1);
    // Read this reference only before the next add, since a growing list can move its elements.
    const AuthProfile &first = section.authProfiles().first();
    EXPECT_EQ(first.id, u"auth_1"_s);
    EXPECT_EQ(first.name, u"Auth Profile 1"_s);
    EXPECT_EQ(first.kind, u"bearer_token"_s);
    EXPECT_EQ(first.secret, QString());
    EXPECT_EQ(first.envKey, u"API_TOKEN"_s);
    EXPECT_EQ(first.username, std::nullopt);
    EXPECT_EQ(section.selectedAuthProfileIndex(), 0);
    EXPECT_EQ(section.formTexts().id, u"auth_1"_s);
    EXPECT_EQ(section.formTexts().envKey, u"API_TOKEN"_s);

    // With "auth_1" and "auth_3" present the count gives 3, which is taken: "auth_4".
    section.addAuthProfile();
    // An add selects the new profile, so this edit renames the second one and leaves "auth_1"
    // alone.
    section.editProfileId(u"auth_3"_s);
    section.addAuthProfile();
    EXPECT_EQ(idsOf(section.authProfiles()), (QStringList{u"auth_1"_s, u"auth_3"_s, u"auth_4"_s}));
    // The name takes the number that was settled on for the id, so the two stay in step.
    EXPECT_EQ(section.authProfiles().last().name, u"Auth Profile 4"_s);
    EXPECT_EQ(section.selectedAuthProfileIndex(), 2);

    // Remove the middle: the following one is selected and shown.
    section.selectAuthProfile(1);
    // Index 1 is "auth_3"; once it is gone, the same index holds "auth_4", and the form must be
    // refilled to match.
    section.removeSelectedAuthProfile();
    EXPECT_EQ(idsOf(section.authProfiles()), (QStringList{u"auth_1"_s, u"auth_4"_s}));
    EXPECT_EQ(section.selectedAuthProfileIndex(), 1);
    EXPECT_EQ(section.formTexts().id, u"auth_4"_s);
    // Remove the last: the new last one.
    section.removeSelectedAuthProfile();
    EXPECT_EQ(section.selectedAuthProfileIndex(), 0);
    EXPECT_EQ(section.formTexts().id, u"auth_1"_s);
    // Remove the only one: nothing selected, the form empty.
    section.removeSelectedAuthProfile();
    EXPECT_TRUE(section.authProfiles().isEmpty());
    // The index reads 0 for an empty list too, so it can't tell whether something is selected;
    // hasValidSelection() does.
    EXPECT_EQ(section.selectedAuthProfileIndex(), 0);
    EXPECT_FALSE(section.hasValidSelection());
    EXPECT_EQ(section.formTexts(), AuthProfileFormTexts());
    // Without a selection, edits and Remove do nothing.
    section.editDisplayName(u"x"_s);
    section.removeSelectedAuthProfile();
    EXPECT_TRUE(section.authProfiles().isEmpty());
}

TEST_F(AuthProfilesSectionControllerTest, EachFieldFollowsItsChangeRule)
{
    auto dialog = makeDialog();
    AuthProfilesSectionController &section = dialog->authProfiles();
    section.addAuthProfile();
    // Taken after the add, which fills the form, so that the comparison at the end covers the
    // edits alone.
    const quint64 revision = section.formRevision();
    // Returns a copy read at the moment of the call, so each check sees the profile as its own
    // edit left it.
    const auto selected = [&] { return *section.selectedAuthProfile(); };
    // The edits pile up on one profile and their order matters: a "removed" or "cleared" case
    // starts from the value the case before it has set.
    const auto check = [&](const char *name, const std::function<void()> &edit,
                           const std::function<bool(const AuthProfile &)> &holds) {
        SCOPED_TRACE(name);
        edit();
        EXPECT_TRUE(holds(selected()));
    };
    check(
        "id trimmed", [&] { section.editProfileId(u"  gh  "_s); },
        [](const AuthProfile &p) { return p.id == u"gh"_s; });
    // A blank id or name becomes an empty string, whereas a blank username, header name, env key
    // or note becomes an absent value.
    check(
        "id cleared", [&] { section.editProfileId(u"   "_s); },
        [](const AuthProfile &p) { return p.id.isEmpty(); });
    check(
        "name as typed", [&] { section.editDisplayName(u" GitHub "_s); },
        [](const AuthProfile &p) { return p.name == u" GitHub "_s; });
    check(
        "name cleared", [&] { section.editDisplayName(QString()); },
        [](const AuthProfile &p) { return p.name.isEmpty(); });
    check(
        "kind", [&] { section.editKind(u"basic_auth"_s); },
        [](const AuthProfile &p) { return p.kind == u"basic_auth"_s; });
    check(
        "username trimmed", [&] { section.editUsername(u" me "_s); },
        [](const AuthProfile &p) { return p.username == u"me"_s; });
    check(
        "username removed", [&] { section.editUsername(u"  "_s); },
        [](const AuthProfile &p) { return !p.username; });
    // Spaces around a secret are kept, as they are in the display name; the id, username, header
    // name and notes are trimmed.
    check(
        "secret as typed", [&] { section.editSecret(u" s3cret "_s); },
        [](const AuthProfile &p) { return p.secret == u" s3cret "_s; });
    check(
        "secret cleared", [&] { section.editSecret(QString()); },
        [](const AuthProfile &p) { return p.secret.isEmpty(); });
    check(
        "header trimmed", [&] { section.editHeaderName(u" X-Key "_s); },
        [](const AuthProfile &p) { return p.headerName == u"X-Key"_s; });
    check(
        "header removed", [&] { section.editHeaderName(QString()); },
        [](const AuthProfile &p) { return !p.headerName; });
    // The value removed here is the "API_TOKEN" that the add filled in, since no earlier case
    // touches the env key.
    check(
        "env key removed", [&] { section.editEnvKey(u" "_s); },
        [](const AuthProfile &p) { return !p.envKey; });
    check(
        "notes trimmed", [&] { section.editNotes(u"\n line \n"_s); },
        [](const AuthProfile &p) { return p.notes == u"line"_s; });
    check(
        "notes removed", [&] { section.editNotes(u"\n"_s); },
        [](const AuthProfile &p) { return !p.notes; });
    // Editing never refills the form.
    EXPECT_EQ(section.formRevision(), revision);
}

CORO_TEST_F(AuthProfilesSectionControllerTest, RefreshAndSaveGoThroughTheStore)
{
    // Signing in comes first, because both the preparation of the store and the save under test
    // need an account.
    co_await signIn();
    const QList<AuthProfile> three{profile(u"a"_s, u"tok-aaaaaaaa"_s), profile(u"b"_s),
                                   profile(u"c"_s, u"short"_s)};
    co_await storeProfiles(three);
    auto dialog = makeDialog();
    AuthProfilesSectionController &section = dialog->authProfiles();
    QList<bool> busy;
    // Samples the busy flag at each change signal. The flag is down again once the load has
    // returned, so only these samples can show that it was raised meanwhile.
    QObject::connect(dialog.get(), &SettingsDialogController::changed,
                     [&] { busy.append(section.authBusy()); });
    co_await section.loadAuthProfiles();
    EXPECT_EQ(idsOf(section.authProfiles()), (QStringList{u"a"_s, u"b"_s, u"c"_s}));
    EXPECT_TRUE(busy.contains(true));
    EXPECT_FALSE(section.authBusy());
    // The chip's three forms.
    EXPECT_EQ(section.authProfiles().at(0).maskedSummary(), u"to••••aa"_s);
    EXPECT_EQ(section.authProfiles().at(1).maskedSummary(), u"No secret saved"_s);
    EXPECT_EQ(section.authProfiles().at(2).maskedSummary(), u"••••••"_s);

    // Unsaved edits are dropped by Refresh; the position stays.
    section.selectAuthProfile(2);
    section.editDisplayName(u"Changed"_s);
    section.addAuthProfile();
    // The add moved the selection to index 3, so index 2 is selected again before the load that
    // has to keep it.
    section.selectAuthProfile(2);
    co_await section.loadAuthProfiles();
    EXPECT_EQ(section.authProfiles().size(), 3);
    EXPECT_EQ(section.selectedAuthProfileIndex(), 2);
    // The stored name is back, which shows that the form was refilled along with the list.
    EXPECT_EQ(section.formTexts().name, u"Profile c"_s);

    // Save writes the whole working list, the secret protected.
    section.selectAuthProfile(1);
    section.editSecret(u"plain-secret-value"_s);
    // Clears the id of "b" in the working list, leaving the profile with its new secret but no id.
    section.editProfileId(QString());
    co_await section.saveAuthProfiles();
    EXPECT_EQ(section.authStatus(), u"Saved auth profiles."_s);
    QFile file(AppPaths::instance().authProfilesPath());
    CO_ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Reads the raw file, so the checks see what is on disk: no plain secret, and an empty id that
    // was written out. Profiles without an id are therefore dropped by the load and not by the
    // save.
    const QByteArray stored = file.readAll();
    EXPECT_FALSE(stored.contains("plain-secret-value"));
    EXPECT_TRUE(stored.contains("\"id\": \"\""));
    // A profile saved without an id is gone after the next load.
    co_await section.loadAuthProfiles();
    EXPECT_EQ(idsOf(section.authProfiles()), (QStringList{u"a"_s, u"c"_s}));
}

CORO_TEST_F(AuthProfilesSectionControllerTest, SaveWithoutAnAccountKeepsTheWorkingList)
{
    auto dialog = makeDialog();
    AuthProfilesSectionController &section = dialog->authProfiles();
    section.addAuthProfile();
    // No signIn() has run here. The failure ends up as status text instead of leaving the co_await
    // as an exception, and the unsaved profile is still there to be saved later.
    co_await section.saveAuthProfiles();
    EXPECT_EQ(section.authStatus(), u"Failed to save auth profiles: Bad state: Cannot save auth "
                                    "profiles before a user is signed in."_s);
    EXPECT_EQ(section.authProfiles().size(), 1);
    EXPECT_FALSE(section.authBusy());
}

CORO_TEST_F(AuthProfilesSectionControllerTest, TheLoadAtOpeningFollowsTheFlag)
{
    co_await signIn();
    const QList<AuthProfile> one{profile(u"a"_s)};
    co_await storeProfiles(one);
    // One stored profile serves both rows, so a difference in the count can come only from the
    // flag.
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on);
        AppConfigService config;
        // Changing a loaded configuration keeps its other settings; insert() overwrites the flag
        // value that the row before has stored.
        AppConfig stored = co_await config.loadOrDefault();
        stored.agentsRootPath = agentsRoot();
        stored.featureFlags.insert(u"authentication_profiles"_s, on);
        co_await config.saveConfig(stored);
        // The dialog is built after the save, so its opening load finds the flag already in place.
        auto dialog = makeDialog();
        dialog->startInitialLoad();
        // Waits for the started load to end; read sooner, the list could still be empty with the
        // flag on.
        co_await dialog->tasks().waitForAll();
        EXPECT_EQ(dialog->authProfiles().authProfiles().size(), on ? 1 : 0);
    }
}

} // namespace
} // namespace tovrin
