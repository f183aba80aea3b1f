/*
 * Checks that WindowsCredentialService keeps the account session in one encrypted file that only
 * its owner can read. writeJson stores a JSON object through the credential store and readJson
 * reverses this, giving nullopt when nothing is stored. The exception type tells the caller what
 * went wrong: FormatException for a value that cannot be turned back into an object,
 * PlatformException for a store or key that cannot be used, ArgumentError for a value that is no
 * object. A failed read leaves the file as it was.
 */
#include "services/system/windows_credential_service.h"

#include "coro_test.h"
#include "models/account_session.h"
#include "models/exceptions.h"
#include "platform/credential_store.h"
#include "test_environment.h"

#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

using test::modeOf;

// A file that cannot be opened gives empty bytes, the same as an empty file.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Only the id token varies, so a test can tell two sessions apart. The "ä" and "Ω" check that text
// outside ASCII survives the way through UTF-8 and encryption.
AccountSession session(const QString &idToken)
{
    return {u"uid-ä1"_s, u"ana@example.com"_s, idToken, u"refresh-Ωmega-token"_s,
            u"2025-03-01T12:30:00.000Z"_s};
}

class WindowsCredentialServiceTest : public test::TestEnvironment
{
protected:
    QString folder() const { return configHome() + u"/TovrinAIStudio/credentials"_s; }
    // The file is named after the credential, so this must match the name used by the service and
    // by storeRaw.
    QString credentialPath() const { return folder() + u"/TovrinAIStudio.AccountSession"_s; }

    // Stores raw bytes as the credential's value, as a damaged or foreign writer might.
    static void storeRaw(const QByteArray &bytes)
    {
        // Writing through the store itself skips the service's JSON check but still encrypts. A
        // later read therefore decrypts well and fails only on the content.
        platform::createCredentialStore()->write(u"TovrinAIStudio.AccountSession"_s,
                                                 u"TovrinAIStudio"_s, bytes);
    }

    WindowsCredentialService service;
};

CORO_TEST_F(WindowsCredentialServiceTest, WritesReplacesReadsAndRemoves)
{
    const std::optional<Json> nothing = co_await service.readJson();
    EXPECT_FALSE(nothing.has_value());
    co_await service.remove(); // nothing stored is fine

    co_await service.writeJson(session(u"first-id-token"_s).toJson());
    // The second write must replace the first; the folder listing below then shows one file and no
    // leftover.
    co_await service.writeJson(session(u"second-id-token"_s).toJson());

    const std::optional<Json> stored = co_await service.readJson();
    CO_ASSERT_TRUE(stored.has_value());
    // Comparing the whole document in compact form also catches a change in a field other than the
    // token.
    EXPECT_EQ(dumpCompact(*stored), dumpCompact(session(u"second-id-token"_s).toJson()));
    EXPECT_EQ(AccountSession::fromJson(*stored).idToken, u"second-id-token"_s);

    // One owner-only file in an owner-only folder, with no token in clear.
    EXPECT_EQ(QDir(folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{u"TovrinAIStudio.AccountSession"_s});
    EXPECT_EQ(modeOf(folder()), mode_t(0700));
    EXPECT_EQ(modeOf(credentialPath()), mode_t(0600));
    // The search includes the JSON field name "idToken", so even the structure of the session must
    // not be readable in the file.
    const QByteArray raw = contentOf(credentialPath());
    for (const QByteArray &clear : {QByteArray("second-id-token"), QByteArray("first-id-token"),
                                    u"refresh-Ωmega-token"_s.toUtf8(),
                                    QByteArray("ana@example.com"), QByteArray("idToken")}) {
        EXPECT_FALSE(raw.contains(clear)) << clear.constData();
    }

    co_await service.remove();
    EXPECT_FALSE(QFileInfo::exists(credentialPath()));
    const std::optional<Json> removed = co_await service.readJson();
    EXPECT_FALSE(removed.has_value());
    // Removing twice is no error, so a caller need not check first whether a credential exists.
    co_await service.remove();
}

CORO_TEST_F(WindowsCredentialServiceTest, UnreadableValuesAreFormatErrorsAndStay)
{
    struct Case
    {
        const char *name;
        QByteArray value;
    };
    // The array, the string and null are valid JSON but not objects, so parsing alone is not
    // enough. A stored value of no bytes is an error too, unlike a missing credential, which gives
    // nullopt.
    const std::vector<Case> cases = {
        {"not UTF-8", "{\"uid\":\"\xff\"}"},
        {"not JSON", "uid=1"},
        {"JSON array", "[{\"uid\":\"1\"}]"},
        {"JSON string", "\"uid\""},
        {"JSON null", "null"},
        {"empty", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        storeRaw(c.value);
        const QByteArray before = contentOf(credentialPath());
        bool formatError = false;
        try {
            co_await service.readJson();
        } catch (const FormatException &) {
            formatError = true;
        }
        EXPECT_TRUE(formatError);
        // A failed read must not delete or rewrite the credential, so the bytes are compared
        // before and after.
        EXPECT_EQ(contentOf(credentialPath()), before);
    }

    // A file that does not decrypt: damaged, or made under a key that is gone.
    co_await service.writeJson(session(u"token"_s).toJson());
    QByteArray damaged = contentOf(credentialPath());
    // Flipping one bit keeps the length, so the damage can be noticed only when the content is
    // checked during decryption.
    damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x04);
    {
        QFile file(credentialPath());
        CO_ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(damaged);
    }
    for (const char *state : {"damaged", "key gone"}) {
        SCOPED_TRACE(state);
        // The first round reads the file damaged above. The second first writes a good file and
        // then deletes the key, so its failure comes from the key alone. The view compares the
        // text; "==" on the plain pointers would compare addresses.
        if (QByteArrayView(state) == "key gone") {
            co_await service.writeJson(session(u"token"_s).toJson());
            CO_ASSERT_TRUE(QFile::remove(configHome() + u"/TovrinAIStudio/secret.key"_s));
        }
        const QByteArray before = contentOf(credentialPath());
        bool formatError = false;
        try {
            co_await service.readJson();
        } catch (const FormatException &) {
            formatError = true;
        }
        EXPECT_TRUE(formatError);
        EXPECT_EQ(contentOf(credentialPath()), before);
    }
}

CORO_TEST_F(WindowsCredentialServiceTest, StoreProblemsArePlatformErrors)
{
    co_await service.writeJson(session(u"token"_s).toJson());

    // A credential file others may read is not trusted.
    CO_ASSERT_TRUE(::chmod(QFile::encodeName(credentialPath()).constData(), 0644) == 0);
    bool platformError = false;
    try {
        co_await service.readJson();
    } catch (const PlatformException &) {
        platformError = true;
    }
    EXPECT_TRUE(platformError);
    // The refused file is left in place, not cleaned up.
    EXPECT_TRUE(QFileInfo(credentialPath()).isFile());

    // A folder where the credential belongs.
    CO_ASSERT_TRUE(QFile::remove(credentialPath()));
    // The inner folder keeps the credential's path from being an empty folder that could simply be
    // removed.
    CO_ASSERT_TRUE(QDir().mkpath(credentialPath() + u"/inside"_s));
    for (const char *operation : {"read", "write", "remove"}) {
        SCOPED_TRACE(operation);
        // The flag still holds the result of the check before, so it is reset or a missing error
        // would go unnoticed.
        platformError = false;
        try {
            if (QByteArrayView(operation) == "read") {
                co_await service.readJson();
            } else if (QByteArrayView(operation) == "write") {
                co_await service.writeJson(session(u"token"_s).toJson());
            } else {
                co_await service.remove();
            }
        } catch (const PlatformException &) {
            platformError = true;
        }
        EXPECT_TRUE(platformError);
    }
    // None of the three operations may clear the folder out of the way to succeed.
    EXPECT_TRUE(QFileInfo::exists(credentialPath() + u"/inside"_s));
}

CORO_TEST_F(WindowsCredentialServiceTest, NothingIsStoredWhenItCannotBeProtected)
{
    // The key belongs in the program's folder, which a file blocks.
    {
        // With a file in place of the folder, neither the key nor the credential can be created.
        // The block closes the file, so its content is written out before the service runs.
        QFile blocker(configHome() + u"/TovrinAIStudio"_s);
        CO_ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.write("in the way");
    }
    bool platformError = false;
    try {
        co_await service.writeJson(session(u"token"_s).toJson());
    } catch (const PlatformException &) {
        platformError = true;
    }
    EXPECT_TRUE(platformError);
    // The blocking file keeps its content: the service did not replace it to make room for its
    // folder.
    EXPECT_EQ(contentOf(configHome() + u"/TovrinAIStudio"_s), QByteArray("in the way"));

    const Json notAnObject = parseJson(u"[\"uid\"]"_s);
    bool argumentError = false;
    try {
        // The folder is still blocked here, so getting ArgumentError and not PlatformException
        // shows that the value's shape is checked before the store is used.
        co_await service.writeJson(notAnObject);
    } catch (const ArgumentError &) {
        argumentError = true;
    }
    EXPECT_TRUE(argumentError);
}

} // namespace
