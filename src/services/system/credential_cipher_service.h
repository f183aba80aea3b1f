#pragma once

#include <QString>

namespace tovrin {

// Turns a secret into the text stored in the program's files and back, bound to the current
// user: "dpapi:" plus base64 of the platform-protected UTF-8 bytes. Reading also accepts
// "plain:" plus base64 and unprefixed values written by earlier versions. Keeps no state.
class CredentialCipherService final
{
public:
    CredentialCipherService() = default;

    // Empty for an empty secret, else the "dpapi:" form (different on every call). Throws the
    // platform's PlatformException when the secret cannot be protected; the caller must then
    // store nothing.
    QString encrypt(const QString &plainText) const;

    // The secret of a stored text; never throws. A "dpapi:" value that cannot be unprotected is
    // logged ("DPAPI decryption failed: <error>") and gives an empty text, as does a "plain:"
    // value that is not base64 of UTF-8 (without a log line). Any other text is taken as base64
    // of UTF-8 when it strictly decodes so, else as the secret itself.
    QString decrypt(const QString &storedText) const;

private:
    QString protectWithDpapi(const QString &plainText) const;
    // Throws FormatException for bad base64 or UTF-8, and the protector's errors.
    QString unprotectWithDpapi(const QString &base64Text) const;
};

} // namespace tovrin
