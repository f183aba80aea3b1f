/*
 * Encrypts secrets with AES-256-GCM under a per-user key file and turns the resulting blobs back
 * into plain bytes. Encrypting fetches the key, creating it if absent, then fills one buffer from
 * front to back. Decrypting refuses to create a key, checks the blob's shape, and hands out
 * plaintext only once the tag has matched. A missing key, a malformed blob or a failed tag check
 * raises FormatException, while OpenSSL setup failures and a wrong key size raise
 * PlatformException.
 */
#include "platform/secret_protector.h"

#include "models/exceptions.h"
#include "platform/owner_only_file_linux.h"
#include "platform/user_config_folder.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>

using namespace Qt::StringLiterals;

namespace tovrin::platform {

namespace {

// Blob layout: version, nonce, ciphertext, authentication tag.
constexpr char kBlobVersion = 1;
constexpr int kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

QString keyPath()
{
    return userConfigFolder() + u"/secret.key"_s;
}

[[noreturn]] void failCrypto(const char *step)
{
    // Takes the oldest entry off OpenSSL's error queue; the code is 0 when the queue is empty.
    const unsigned long code = ERR_get_error();
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    throw PlatformException(
        u"%1 failed: %2"_s.arg(QLatin1StringView(step), QString::fromLatin1(text)), qint64(code));
}

// Wipes the key from memory when it goes out of scope.
struct Key
{
    QByteArray bytes;
    ~Key()
    {
        if (!bytes.isEmpty()) {
            OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
        }
    }
};

struct CipherContext
{
    // Allocation may yield null, so users test ctx before the first EVP call; freeing null is
    // harmless.
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

void checkKeySize(const QByteArray &key, const QString &path)
{
    // A key of the wrong size is never replaced: every secret stored under it would be lost.
    if (key.size() != kKeySize) {
        throw PlatformException(u"The secret key file '%1' holds %2 bytes instead of %3"_s.arg(path)
                                    .arg(key.size())
                                    .arg(kKeySize),
                                EINVAL);
    }
}

// The user's key, made on first use.
void loadOrCreateKey(Key &key)
{
    // Tries to read first, creates only when nothing is stored, and reads again if creation
    // reports that the file is already there. The key handed out is thus the one on disk, even
    // when two processes start together.
    const QString path = keyPath();
    OwnerOnlyFile::ensureFolder(userConfigFolder());
    std::optional<QByteArray> stored = OwnerOnlyFile::read(path);
    if (!stored) {
        Key fresh;
        fresh.bytes.resize(kKeySize);
        if (RAND_bytes(reinterpret_cast<unsigned char *>(fresh.bytes.data()), kKeySize) != 1) {
            failCrypto("RAND_bytes");
        }
        if (OwnerOnlyFile::createNew(path, fresh.bytes)) {
            // Assignment only shares the buffer. Detaching gives key its own copy, so the
            // destructor of fresh wipes its buffer in place and leaves key intact.
            key.bytes = fresh.bytes;
            key.bytes.detach();
            return;
        }
        // Another process made the key first; use that one.
        stored = OwnerOnlyFile::read(path);
        if (!stored) {
            throw PlatformException(u"The secret key file '%1' vanished"_s.arg(path), ENOENT);
        }
    }
    key.bytes = std::move(*stored);
    checkKeySize(key.bytes, path);
}

// Never creates a key, because a new one could not decrypt anything written earlier.
void loadExistingKey(Key &key)
{
    const QString path = keyPath();
    std::optional<QByteArray> stored = OwnerOnlyFile::read(path);
    if (!stored) {
        throw FormatException(
            u"No secret key exists for this user, so nothing protected can be read"_s);
    }
    key.bytes = std::move(*stored);
    checkKeySize(key.bytes, path);
}

const unsigned char *bytesOf(const QByteArray &bytes)
{
    return reinterpret_cast<const unsigned char *>(bytes.constData());
}

// Non-const data() detaches a shared array first, so writes through this pointer do not reach
// other copies.
unsigned char *bytesOf(QByteArray &bytes)
{
    return reinterpret_cast<unsigned char *>(bytes.data());
}

class LinuxSecretProtector final : public SecretProtector
{
public:
    QByteArray protect(const QByteArray &plain) override
    {
        Key key;
        loadOrCreateKey(key);

        // GCM ciphertext is as long as its plaintext, so the size is known up front. For 5 plain
        // bytes the blob has 1 + 12 + 5 + 16 = 34 bytes, with the nonce at offset 1, ciphertext at
        // 13 and tag at 18.
        QByteArray blob(1 + kNonceSize + plain.size() + kTagSize, Qt::Uninitialized);
        blob[0] = kBlobVersion;
        unsigned char *nonce = bytesOf(blob) + 1;
        unsigned char *cipherText = nonce + kNonceSize;
        unsigned char *tag = cipherText + plain.size();
        // Each call draws a new nonce, since repeating one under the same key breaks GCM. Its 12
        // bytes are GCM's default length, so no extra call sets it.
        if (RAND_bytes(nonce, kNonceSize) != 1) {
            failCrypto("RAND_bytes");
        }

        CipherContext cipher;
        int length = 0;
        // The order matters: the tag exists only after the final step, which itself adds no bytes
        // in GCM.
        if (!cipher.ctx
            || EVP_EncryptInit_ex(cipher.ctx, EVP_aes_256_gcm(), nullptr, bytesOf(key.bytes), nonce)
                   != 1
            || EVP_EncryptUpdate(cipher.ctx, cipherText, &length, bytesOf(plain), int(plain.size()))
                   != 1
            || EVP_EncryptFinal_ex(cipher.ctx, cipherText + length, &length) != 1
            || EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, tag) != 1) {
            failCrypto("Encryption");
        }
        return blob;
    }

    QByteArray unprotect(const QByteArray &blob) override
    {
        Key key;
        loadExistingKey(key);

        // The size test runs first so that blob[0] is valid. The minimum is 29 bytes, which is
        // what an empty plaintext produces.
        if (blob.size() < 1 + kNonceSize + kTagSize || blob[0] != kBlobVersion) {
            throw FormatException(u"The data is not in the protected form"_s);
        }
        const qsizetype cipherSize = blob.size() - 1 - kNonceSize - kTagSize;
        const unsigned char *nonce = bytesOf(blob) + 1;
        const unsigned char *cipherText = nonce + kNonceSize;
        // A separate copy, because the control call that sets the tag takes a non-const pointer.
        QByteArray tag = blob.right(kTagSize);
        QByteArray plain(cipherSize, Qt::Uninitialized);

        CipherContext cipher;
        int length = 0;
        if (!cipher.ctx
            || EVP_DecryptInit_ex(cipher.ctx, EVP_aes_256_gcm(), nullptr, bytesOf(key.bytes), nonce)
                   != 1
            || EVP_DecryptUpdate(cipher.ctx, bytesOf(plain), &length, cipherText, int(cipherSize))
                   != 1
            || EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, bytesOf(tag)) != 1) {
            failCrypto("Decryption");
        }
        // The tag is compared here, so until this succeeds plain holds unverified bytes. On a
        // mismatch they are wiped, and the error queue is cleared so a later failCrypto does not
        // report this failure.
        if (EVP_DecryptFinal_ex(cipher.ctx, bytesOf(plain) + length, &length) != 1) {
            ERR_clear_error();
            OPENSSL_cleanse(plain.data(), size_t(plain.size()));
            throw FormatException(u"The data was not protected by this user's key or is damaged"_s);
        }
        return plain;
    }
};

} // namespace

std::unique_ptr<SecretProtector> createSecretProtector()
{
    return std::make_unique<LinuxSecretProtector>();
}

QString secretsAtRestSentence()
{
    return QStringLiteral("Secrets are encrypted at rest for the current user.");
}

} // namespace tovrin::platform
