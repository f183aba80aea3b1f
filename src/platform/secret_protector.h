#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace tovrin::platform {

// Binds secret bytes to the current user so that only the same user can read them back.
// Windows: the user's data-protection key. Linux: AES-256-GCM under a random per-user key kept
// in an owner-only file in the user's configuration folder.
class SecretProtector
{
public:
    virtual ~SecretProtector() = default;

    // The protected form of the bytes; two calls on the same bytes give different blobs.
    // Throws PlatformException when protection is not possible (no key can be made or read);
    // the caller must then store nothing.
    virtual QByteArray protect(const QByteArray &plain) = 0;

    // The bytes a blob of protect() protects. Throws FormatException when the blob cannot have
    // been made by this user's key (damaged, truncated, foreign, or no key exists) and
    // PlatformException when the protection itself fails (on Linux: a key file that cannot be
    // read, has the wrong size or is open to other users). Windows reports every failure as
    // PlatformException, since the system does not tell them apart.
    virtual QByteArray unprotect(const QByteArray &blob) = 0;
};

// The protector of this system for the current user.
std::unique_ptr<SecretProtector> createSecretProtector();

// The sentence that tells users how stored secrets are protected on this system.
QString secretsAtRestSentence();

} // namespace tovrin::platform
