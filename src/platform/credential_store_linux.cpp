/*
 * Stores credentials as protected files, one for each target name. A target first becomes a
 * checked path; writing then protects the blob before it reaches the file, and reading reverses
 * that, so the file layer is not handed the plain bytes. Only write() asks for the folder to
 * exist.
 */
#include "platform/credential_store.h"

#include "models/exceptions.h"
#include "platform/owner_only_file_linux.h"
#include "platform/secret_protector.h"
#include "platform/user_config_folder.h"

using namespace Qt::StringLiterals;

namespace tovrin::platform {

namespace {

QString credentialsFolder()
{
    return userConfigFolder() + u"/credentials"_s;
}

// A target names one file of the folder and nothing else.
QString credentialPath(const QString &target)
{
    // A slash or ".." would lead outside the folder, and a zero character would cut the native
    // path short.
    if (target.isEmpty() || target == u"."_s || target == u".."_s || target.contains(u'/')
        || target.contains(QChar(0))) {
        throw ArgumentError(u"Not a valid credential target name: '%1'"_s.arg(target));
    }
    return credentialsFolder() + u'/' + target;
}

class LinuxCredentialStore final : public CredentialStore
{
public:
    std::optional<QByteArray> read(const QString &target) override
    {
        const std::optional<QByteArray> stored = OwnerOnlyFile::read(credentialPath(target));
        if (!stored) {
            return std::nullopt;
        }
        return createSecretProtector()->unprotect(*stored);
    }

    // The user name only matters to the Windows store; the file belongs to the user anyway.
    void write(const QString &target, const QString &, const QByteArray &blob) override
    {
        // Resolved first, so a refused name throws before the folder is touched.
        const QString path = credentialPath(target);
        OwnerOnlyFile::ensureFolder(credentialsFolder());
        OwnerOnlyFile::write(path, createSecretProtector()->protect(blob));
    }

    void remove(const QString &target) override { OwnerOnlyFile::remove(credentialPath(target)); }
};

} // namespace

std::unique_ptr<CredentialStore> createCredentialStore()
{
    return std::make_unique<LinuxCredentialStore>();
}

} // namespace tovrin::platform
