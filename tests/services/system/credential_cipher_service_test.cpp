/*
 * Checks the stored forms that CredentialCipherService writes and reads. encrypt gives "dpapi:"
 * and base64 made with a 32-byte key, which is created in secret.key on first need; decrypt also
 * takes "plain:" values and bare text. The two fail differently: without a usable key encrypt
 * throws, so the caller gets nothing to store, while decrypt logs one line and gives empty text
 * for a protected value it cannot read. The key is found through the configuration folder, so
 * separate service objects can read each other's values.
 */
#include "services/system/credential_cipher_service.h"

#include "log_capture.h"
#include "models/exceptions.h"
#include "test_environment.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

QString base64Of(const QByteArray &bytes)
{
    // Base64 text is pure ASCII, so Latin-1 converts it without loss.
    return QString::fromLatin1(bytes.toBase64());
}

class CredentialCipherServiceTest : public test::TestEnvironment
{
protected:
    QString keyPath() const { return configHome() + u"/TovrinAIStudio/secret.key"_s; }

    CredentialCipherService cipher;
};

TEST_F(CredentialCipherServiceTest, RoundTripsSecretsInTheProtectedForm)
{
    const QString secrets[] = {
        u"sk-proj-abc123"_s, u"pässwört ключ 秘密 🔑"_s, u" spaces kept \t"_s,
        u"QUJD"_s, // looks like base64 of "ABC" and must still come back as written
        QString(5000, u'x'),
    };
    for (const QString &secret : secrets) {
        // The label is cut to 40 characters to keep the 5000-character secret from flooding a
        // failure message.
        SCOPED_TRACE(secret.left(40).toStdString());
        const QString first = cipher.encrypt(secret);
        const QString second = cipher.encrypt(secret);
        EXPECT_TRUE(first.startsWith(u"dpapi:"_s));
        // Two encryptions of one secret must differ, so equal secrets cannot be recognised by
        // their stored values.
        EXPECT_NE(first, second);
        EXPECT_FALSE(first.contains(secret));
        // Standard base64 with "=" fill after the prefix.
        const QByteArray body = first.mid(6).toLatin1();
        EXPECT_EQ(body.size() % 4, 0);
        // fromBase64 skips foreign characters by default, so decoding alone would prove little.
        // Encoding again and comparing shows that the body was in standard form.
        EXPECT_EQ(QString::fromLatin1(QByteArray::fromBase64(body).toBase64()), first.mid(6));
        EXPECT_EQ(cipher.decrypt(first), secret);
        // A new service object reads the value, so the key must come from the file and not from
        // the object that encrypted it.
        EXPECT_EQ(CredentialCipherService().decrypt(second), secret);
    }
}

TEST_F(CredentialCipherServiceTest, EmptyStaysEmptyWithoutMakingAKey)
{
    EXPECT_EQ(cipher.encrypt(QString()), QString());
    EXPECT_EQ(cipher.decrypt(QString()), QString());
    // Empty input must be answered before the key is looked up, or the key file would exist now.
    EXPECT_FALSE(QFileInfo::exists(keyPath()));
}

TEST_F(CredentialCipherServiceTest, ReadsTheFormsOfEarlierVersionsWithoutLogging)
{
    struct Case
    {
        QString stored;
        QString expected;
    };
    // Behind "plain:" whatever does not decode strictly gives empty text: "QUJD" is "ABC", but
    // "QUJ" lacks its fill and gives nothing. Without a prefix the same failure gives the text
    // itself. So "test" decodes to the bytes B5 EB 2D, B5 cannot begin a UTF-8 character, and
    // "test" comes back unchanged.
    const Case cases[] = {
        {u"plain:"_s + base64Of(u"sk-live ключ"_s.toUtf8()), u"sk-live ключ"_s},
        {u"plain:QUJD"_s, u"ABC"_s},
        {u"plain:"_s, u""_s},
        {u"plain:not base64!"_s, u""_s},
        {u"plain:QUJ"_s, u""_s},
        {u"plain:QU JD"_s, u""_s},
        {u"plain:"_s + base64Of("\xff\xfe"), u""_s},
        // Encoded surrogates and overlong forms are not UTF-8.
        {u"plain:"_s + base64Of("\xed\xa0\x80"), u""_s},
        {u"plain:"_s + base64Of("\xc0\xaf"), u""_s},
        // Unprefixed: base64 of UTF-8 when it strictly decodes, else the text as it stands.
        {base64Of("sk-live-123"), u"sk-live-123"_s},
        {base64Of(u"ключ"_s.toUtf8()), u"ключ"_s},
        {u"sk-live-123"_s, u"sk-live-123"_s},
        {u"test"_s, u"test"_s},                 // valid base64, but of bytes that are not UTF-8
        {u"YWJjZGVmZ2h"_s, u"YWJjZGVmZ2h"_s},   // fill left out
        {u"YWJj ZGVmZ2h"_s, u"YWJj ZGVmZ2h"_s}, // a space inside
        {u"QUJD\n"_s, u"QUJD\n"_s},
        {u"QQ==QUJD"_s, u"QQ==QUJD"_s}, // fill in the middle
        {u"YWJj-_8="_s, u"YWJj-_8="_s}, // URL-safe alphabet
        {u"my old key"_s, u"my old key"_s},
        // Prefixes are lower case and compared exactly.
        {u"Plain:QUJD"_s, u"Plain:QUJD"_s},
        {u"DPAPI:AAAA"_s, u"DPAPI:AAAA"_s},
    };
    // One capture spans the whole table, so a message from any case fails the test.
    test::LogCapture log;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        EXPECT_EQ(cipher.decrypt(c.stored), c.expected);
    }
    EXPECT_TRUE(log.messages().isEmpty()) << log.messages().join(u'\n').toStdString();
    // The older forms hold no encrypted data, so reading them must not create a key.
    EXPECT_FALSE(QFileInfo::exists(keyPath()));
}

TEST_F(CredentialCipherServiceTest, UnreadableProtectedValuesLogAndGiveEmpty)
{
    const QString stored = cipher.encrypt(u"my secret"_s);
    // "dpapi:" is six characters long, so mid(6) is the base64 body.
    QByteArray damaged = QByteArray::fromBase64(stored.mid(6).toLatin1());
    // One flipped bit in the middle keeps the length, so only a check of the content can notice
    // it.
    damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x10);

    struct Case
    {
        const char *name;
        QString stored;
        QString error; // start of the error text
    };
    // In the case with a space, characters 6 to 13 are kept, the space stands in for character 14
    // and the rest follows from 15. The length stays the same and the fault is the foreign
    // character alone.
    const Case cases[] = {
        {"damaged", u"dpapi:"_s + base64Of(damaged), u"FormatException: "_s},
        {"cut short", u"dpapi:"_s + base64Of(damaged.left(20)), u"FormatException: "_s},
        {"not base64", u"dpapi:@@@@"_s, u"FormatException: Invalid base64 data"_s},
        {"base64 with a space", u"dpapi:"_s + stored.mid(6, 8) + u' ' + stored.mid(15),
         u"FormatException: Invalid base64 data"_s},
        {"nothing after the prefix", u"dpapi:"_s, u"FormatException: "_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        EXPECT_EQ(cipher.decrypt(c.stored), QString());
        const QStringList lines = log.startingWith(u"DPAPI decryption failed: "_s + c.error);
        EXPECT_EQ(lines.size(), 1) << log.messages().join(u'\n').toStdString();
        // Together with the check before it this means exactly one message: the failure is logged
        // once and nothing else is.
        EXPECT_EQ(log.messages().size(), 1);
    }
}

TEST_F(CredentialCipherServiceTest, ValueOfAnotherUserGivesEmpty)
{
    const QString theirs = cipher.encrypt(u"their secret"_s);

    // Another user: another configuration folder, first with no key at all, then with its own.
    setEnv("XDG_CONFIG_HOME", tempRoot() + u"/other-user"_s);
    // The first round ends by encrypting a value, which makes this user's key, so the second round
    // meets a key that is present but different. The same cipher object is used throughout, so it
    // must look up the key's folder again after the change.
    for (const char *state : {"no key yet", "own key"}) {
        SCOPED_TRACE(state);
        test::LogCapture log;
        EXPECT_EQ(cipher.decrypt(theirs), QString());
        EXPECT_EQ(log.startingWith(u"DPAPI decryption failed: FormatException: "_s).size(), 1)
            << log.messages().join(u'\n').toStdString();
        EXPECT_EQ(cipher.decrypt(cipher.encrypt(u"mine"_s)), u"mine"_s);
    }
}

TEST_F(CredentialCipherServiceTest, EncryptFailsWhenNoKeyCanBeMade)
{
    const QString folder = configHome() + u"/TovrinAIStudio"_s;
    {
        // A plain file under the folder's name keeps the folder, and so the key in it, from being
        // created. The inner block closes the file before encrypt runs.
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.write("not a folder");
    }
    try {
        const QString stored = cipher.encrypt(u"sk-never-in-clear"_s);
        // Reached only if encrypt returned a value although no key could exist.
        FAIL() << "stored " << stored.toStdString();
    } catch (const PlatformException &error) {
        EXPECT_NE(error.errorCode(), 0);
        // Error messages can end up in logs, so the secret must not be part of one.
        EXPECT_FALSE(error.message().contains(u"sk-never-in-clear"_s));
    }

    // Nothing was written anywhere under the configuration folder.
    QStringList files;
    QDirIterator it(configHome(), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files.append(it.next());
    }
    // The blocking file is the sole entry. Hidden files and folders are listed too, so a leftover
    // temporary file would also show.
    EXPECT_EQ(files, QStringList{folder});
}

TEST_F(CredentialCipherServiceTest, BrokenKeyFileMakesEncryptFailAndIsKept)
{
    cipher.encrypt(u"first"_s);
    // Mode 0644 lets other users read the key. encrypt must refuse such a key and neither use nor
    // replace it.
    ASSERT_EQ(::chmod(QFile::encodeName(keyPath()).constData(), 0644), 0);
    EXPECT_THROW(cipher.encrypt(u"second"_s), PlatformException);
    {
        test::LogCapture log;
        EXPECT_EQ(cipher.decrypt(u"dpapi:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"_s),
                  QString());
        // The logged type is PlatformException here, not FormatException, because the key is at
        // fault and not the stored value.
        EXPECT_EQ(log.startingWith(u"DPAPI decryption failed: PlatformException: "_s).size(), 1)
            << log.messages().join(u'\n').toStdString();
    }
    QFile key(keyPath());
    ASSERT_TRUE(key.open(QIODevice::ReadOnly));
    EXPECT_EQ(key.readAll().size(), 32);
}

} // namespace
