/*
 * Exercises turning a secret into an encrypted blob and back, with the key kept in a file under
 * the user's configuration folder. Nearly every step asks createSecretProtector() for a new
 * protector, so what links one call to the next is the key file on disk and XDG_CONFIG_HOME, which
 * decides where that file lives. Protecting makes the key when there is none, while unprotecting
 * does not. The tests also fix which exception a caller gets: PlatformException when the key can't
 * be made or used, FormatException when the blob can't be opened.
 */
#include "platform/secret_protector.h"

#include "models/exceptions.h"
#include "platform/user_config_folder.h"
#include "test_environment.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace tovrin;
using platform::createSecretProtector;

namespace {

using test::modeOf;

// Sets the mode with chmod after closing, so the bits are exact whatever the umask is. It makes no
// parent folders, and a failed ASSERT leaves just this helper, so the calling test runs on.
void writeFile(const QString &path, const QByteArray &bytes, mode_t mode)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

class SecretProtectorTest : public test::TestEnvironment
{
protected:
    QString folder() const { return configHome() + u"/TovrinAIStudio"_s; }
    QString keyPath() const { return folder() + u"/secret.key"_s; }
};

TEST_F(SecretProtectorTest, UserConfigFolderFollowsTheBaseDirectoryRules)
{
    struct Case
    {
        const char *xdg; // nullptr: unset
        QString expected;
    };
    const QString home = homePath();
    // An empty or relative value counts as unset and falls back to ~/.config. A trailing slash
    // must not double: "/srv/cfg/" and "/srv/cfg" give the same folder.
    const Case cases[] = {
        {"/srv/cfg", u"/srv/cfg/TovrinAIStudio"_s},
        {"/srv/cfg/", u"/srv/cfg/TovrinAIStudio"_s},
        {"", home + u"/.config/TovrinAIStudio"_s},
        {"relative/cfg", home + u"/.config/TovrinAIStudio"_s},
        {nullptr, home + u"/.config/TovrinAIStudio"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
        if (c.xdg) {
            setEnv("XDG_CONFIG_HOME", QString::fromUtf8(c.xdg));
        } else {
            unsetEnv("XDG_CONFIG_HOME");
        }
        EXPECT_EQ(platform::userConfigFolder(), c.expected);
    }
}

TEST_F(SecretProtectorTest, OnlyProtectingCreatesTheOwnerOnlyKey)
{
    const QByteArray secret = "s3cr3t \xc3\xa9\xe2\x82\xac";

    // Nothing to unprotect with yet, and looking does not make a key.
    EXPECT_THROW(createSecretProtector()->unprotect(QByteArray(40, 'x')), FormatException);
    EXPECT_FALSE(QFileInfo::exists(folder()));

    const QByteArray first = createSecretProtector()->protect(secret);
    EXPECT_EQ(modeOf(folder()), mode_t(0700));
    EXPECT_EQ(modeOf(keyPath()), mode_t(0600));
    QFile key(keyPath());
    ASSERT_TRUE(key.open(QIODevice::ReadOnly));
    const QByteArray keyBytes = key.readAll();
    EXPECT_EQ(keyBytes.size(), 32);
    EXPECT_FALSE(first.contains(secret));

    const QByteArray second = createSecretProtector()->protect(secret);
    // Equal secrets give different blobs, so two blobs can't be compared to find out whether their
    // secrets match.
    EXPECT_NE(first, second);
    EXPECT_EQ(createSecretProtector()->unprotect(first), secret);
    EXPECT_EQ(createSecretProtector()->unprotect(second), secret);
    // An empty secret is valid input and comes back empty instead of failing.
    EXPECT_EQ(createSecretProtector()->unprotect(createSecretProtector()->protect({})),
              QByteArray());

    QFile again(keyPath());
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), keyBytes) << "the key is made once and kept";
}

TEST_F(SecretProtectorTest, UnusableKeyFileFailsAndIsNeverReplaced)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        mode_t mode;
    };
    // Each case breaks one rule at a time: 31, 33 and 0 bytes miss the required 32 under a good
    // mode, while the last two have 32 bytes but one read bit too many.
    const Case cases[] = {
        {"too short", QByteArray(31, 'k'), 0600},
        {"too long", QByteArray(33, 'k'), 0600},
        {"empty", QByteArray(), 0600},
        {"readable by the group", QByteArray(32, 'k'), 0640},
        {"readable by everyone", QByteArray(32, 'k'), 0604},
    };
    ASSERT_TRUE(QDir().mkpath(folder()));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(keyPath(), c.bytes, c.mode);
        EXPECT_THROW(createSecretProtector()->protect("secret"), PlatformException);
        // Reading fails like writing does, and with the key's error, although these 40 bytes are
        // no valid blob either.
        EXPECT_THROW(createSecretProtector()->unprotect(QByteArray(40, 'x')), PlatformException);
        QFile key(keyPath());
        ASSERT_TRUE(key.open(QIODevice::ReadOnly));
        // Comparing both bytes and mode catches a silent repair, which would make older blobs
        // unreadable.
        EXPECT_EQ(key.readAll(), c.bytes);
        EXPECT_EQ(modeOf(keyPath()), c.mode);
        // The name has to be free again, for the next case and for the folder made in its place
        // after the loop.
        ASSERT_TRUE(QFile::remove(keyPath()));
    }

    // A folder where the key belongs.
    ASSERT_TRUE(QDir().mkpath(keyPath()));
    EXPECT_THROW(createSecretProtector()->protect("secret"), PlatformException);
    EXPECT_TRUE(QFileInfo(keyPath()).isDir());
}

TEST_F(SecretProtectorTest, NoKeyCanBeMadeBehindAFile)
{
    // The program's folder is a file.
    writeFile(folder(), "in the way", 0600);
    EXPECT_THROW(createSecretProtector()->protect("secret"), PlatformException);
    QFile blocker(folder());
    ASSERT_TRUE(blocker.open(QIODevice::ReadOnly));
    EXPECT_EQ(blocker.readAll(), QByteArray("in the way"));

    // The configuration folder runs through a file.
    setEnv("XDG_CONFIG_HOME", folder() + u"/deeper"_s);
    EXPECT_THROW(createSecretProtector()->protect("secret"), PlatformException);
}

TEST_F(SecretProtectorTest, DamagedOrForeignBlobsAreFormatErrors)
{
    const QByteArray blob = createSecretProtector()->protect("a secret worth keeping");
    struct Case
    {
        const char *name;
        QByteArray blob;
    };
    QByteArray flippedBody = blob;
    // XOR with one set bit changes the byte whatever it holds. A fixed value could match the
    // existing byte by chance, since blobs differ from run to run. Each copy detaches on its first
    // write, so blob itself stays intact for the last check.
    flippedBody[14] = char(flippedBody[14] ^ 0x01);
    QByteArray flippedTag = blob;
    flippedTag[blob.size() - 1] = char(flippedTag[blob.size() - 1] ^ 0x80);
    QByteArray otherVersion = blob;
    otherVersion[0] = 2;
    const Case cases[] = {
        {"empty", QByteArray()},        {"shorter than nonce and tag", blob.left(28)},
        {"cut short", blob.chopped(1)}, {"changed body", flippedBody},
        {"changed tag", flippedTag},    {"unknown version", otherVersion},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(createSecretProtector()->unprotect(c.blob), FormatException);
    }

    // The same blob under another user's key.
    setEnv("XDG_CONFIG_HOME", tempRoot() + u"/other-user"_s);
    // Protecting first gives the second folder a key of its own. Without this call unprotect would
    // throw the same FormatException merely because no key exists, and the test would not show
    // that a wrong key is refused.
    createSecretProtector()->protect("their own secret");
    EXPECT_THROW(createSecretProtector()->unprotect(blob), FormatException);
}

} // namespace
