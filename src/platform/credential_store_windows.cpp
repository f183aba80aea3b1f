/*
 * Keeps credentials in the Windows Credential Manager through its wide-character calls. The
 * operations share one pattern: text goes into native buffers, the call is made, and on failure
 * GetLastError() is read at once. Reading and removing accept a missing credential; other errors
 * become exceptions in failWindows(). The class holds no state of its own, so separate instances
 * work on the same stored credentials.
 */
#include "platform/credential_store.h"

#include "models/exceptions.h"

#include <windows.h>

#include <cstring>
#include <vector>
#include <wincred.h>

using namespace Qt::StringLiterals;

namespace tovrin::platform {

namespace {

// CredRead and CredDelete report a missing credential with this error; 0 counts as the same.
constexpr DWORD kErrorNotFound = ERROR_NOT_FOUND; // 1168

[[noreturn]] void failWindows(const char *call, DWORD error)
{
    // The code is kept in HRESULT form: error 5 (access denied) becomes 0x80070005, which stays
    // negative when widened to 64 bits.
    throw PlatformException(u"%1 failed"_s.arg(QLatin1StringView(call)),
                            qint64(HRESULT_FROM_WIN32(error)));
}

// A terminated UTF-16 copy of the text in a native buffer.
std::vector<wchar_t> wideCopy(const QString &text)
{
    // Three characters give a buffer of four, whose last element stays 0 as the terminator; an
    // empty text still gives a valid pointer.
    std::vector<wchar_t> buffer(size_t(text.size()) + 1, 0);
    std::memcpy(buffer.data(), text.utf16(), size_t(text.size()) * sizeof(wchar_t));
    return buffer;
}

// Frees what CredRead returns, on every path.
struct CredentialHandle
{
    PCREDENTIALW credential = nullptr;
    ~CredentialHandle()
    {
        if (credential) {
            CredFree(credential);
        }
    }
};

class WindowsCredentialStore final : public CredentialStore
{
public:
    std::optional<QByteArray> read(const QString &target) override
    {
        std::vector<wchar_t> targetName = wideCopy(target);
        CredentialHandle handle;
        if (!CredReadW(targetName.data(), CRED_TYPE_GENERIC, 0, &handle.credential)) {
            const DWORD error = GetLastError();
            if (error == kErrorNotFound || error == 0) {
                return std::nullopt;
            }
            failWindows("CredRead", error);
        }
        // Copies the blob by its size, so zero bytes inside it survive, and does so before handle
        // frees the native memory on return.
        return QByteArray(reinterpret_cast<const char *>(handle.credential->CredentialBlob),
                          qsizetype(handle.credential->CredentialBlobSize));
    }

    void write(const QString &target, const QString &userName, const QByteArray &blob) override
    {
        std::vector<wchar_t> targetName = wideCopy(target);
        std::vector<wchar_t> user = wideCopy(userName);
        // The spare byte keeps the pointer valid for an empty blob; it is not counted in the
        // stored size.
        std::vector<BYTE> bytes(size_t(blob.size()) + 1, 0);
        if (!blob.isEmpty()) {
            std::memcpy(bytes.data(), blob.constData(), size_t(blob.size()));
        }
        CREDENTIALW credential = {};
        credential.Flags = 0;
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = targetName.data();
        credential.Comment = nullptr;
        credential.CredentialBlobSize = DWORD(blob.size());
        credential.CredentialBlob = bytes.data();
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        credential.AttributeCount = 0;
        credential.Attributes = nullptr;
        credential.TargetAlias = nullptr;
        credential.UserName = user.data();
        if (!CredWriteW(&credential, 0)) {
            const DWORD error = GetLastError();
            // The error is already saved, and the secret is wiped here because failWindows()
            // throws past the wipe below.
            SecureZeroMemory(bytes.data(), bytes.size());
            failWindows("CredWrite", error);
        }
        SecureZeroMemory(bytes.data(), bytes.size());
    }

    void remove(const QString &target) override
    {
        std::vector<wchar_t> targetName = wideCopy(target);
        if (!CredDeleteW(targetName.data(), CRED_TYPE_GENERIC, 0)) {
            const DWORD error = GetLastError();
            // The wanted state is already reached, so removing twice succeeds.
            if (error == kErrorNotFound || error == 0) {
                return;
            }
            failWindows("CredDelete", error);
        }
    }
};

} // namespace

std::unique_ptr<CredentialStore> createCredentialStore()
{
    return std::make_unique<WindowsCredentialStore>();
}

} // namespace tovrin::platform
