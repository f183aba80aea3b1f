#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace tovrin::platform {

// The user's store of generic credentials, one blob per target name, kept across restarts.
// Windows: the Credential Manager (persisted for the local machine). Linux: one owner-only file
// per target in an owner-only folder under the user's configuration folder, its content
// protected by the secret protector.
class CredentialStore
{
public:
    virtual ~CredentialStore() = default;

    // The blob stored under target, or none when there is no such credential. Throws
    // FormatException when a stored blob cannot be unprotected (the credential stays) and
    // PlatformException for any other failure of the system.
    virtual std::optional<QByteArray> read(const QString &target) = 0;

    // Stores the blob under target, replacing any earlier one. Throws PlatformException.
    virtual void write(const QString &target, const QString &userName, const QByteArray &blob) = 0;

    // Removes the credential; none stored is not a failure. Throws PlatformException.
    virtual void remove(const QString &target) = 0;
};

// The credential store of this system for the current user.
std::unique_ptr<CredentialStore> createCredentialStore();

} // namespace tovrin::platform
