/*
 * Protects and recovers secrets through the Windows data-protection functions, which manage the
 * key themselves, so none is stored here. Both directions copy the input into a native buffer,
 * call the system with prompts forbidden, and copy the result into a QByteArray before the
 * system's buffer is freed.
 */
#include "platform/secret_protector.h"

#include "models/exceptions.h"

#include <windows.h>

#include <cstring>
#include <dpapi.h>
#include <vector>
#include <wincrypt.h>

using namespace Qt::StringLiterals;

namespace tovrin::platform {

namespace {

[[noreturn]] void failWindows(const char *call)
{
    // Read before any string is built, as other calls may overwrite the thread's last error. Error
    // 5, for example, is carried as HRESULT 0x80070005.
    const DWORD error = GetLastError();
    throw PlatformException(u"%1 failed"_s.arg(QLatin1StringView(call)),
                            qint64(HRESULT_FROM_WIN32(error)));
}

// A zero-filled native copy of the bytes, as the system functions expect.
std::vector<BYTE> nativeCopy(const QByteArray &bytes)
{
    // The extra byte keeps data() non-null for empty input; callers pass the original size, so it
    // is never part of the secret.
    std::vector<BYTE> buffer(size_t(bytes.size()) + 1, 0);
    if (!bytes.isEmpty()) {
        std::memcpy(buffer.data(), bytes.constData(), size_t(bytes.size()));
    }
    return buffer;
}

// Releases what the data-protection functions allocate, on every path.
struct LocalBuffer
{
    void *data = nullptr;
    ~LocalBuffer()
    {
        if (data) {
            LocalFree(data);
        }
    }
};

class WindowsSecretProtector final : public SecretProtector
{
public:
    QByteArray protect(const QByteArray &plain) override
    {
        std::vector<BYTE> input = nativeCopy(plain);
        DATA_BLOB in = {DWORD(plain.size()), input.data()};
        DATA_BLOB out = {};
        const BOOL ok = CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr,
                                         CRYPTPROTECT_UI_FORBIDDEN, &out);
        // Takes ownership before the result is checked. If the call left the pointer null, the
        // destructor skips the release.
        LocalBuffer output{out.pbData};
        if (!ok) {
            failWindows("CryptProtectData");
        }
        return QByteArray(reinterpret_cast<const char *>(out.pbData), qsizetype(out.cbData));
    }

    QByteArray unprotect(const QByteArray &blob) override
    {
        std::vector<BYTE> input = nativeCopy(blob);
        DATA_BLOB in = {DWORD(blob.size()), input.data()};
        DATA_BLOB out = {};
        LPWSTR description = nullptr;
        const BOOL ok = CryptUnprotectData(&in, &description, nullptr, nullptr, nullptr,
                                           CRYPTPROTECT_UI_FORBIDDEN, &out);
        // The description is a second system allocation, separate from the data, so it needs its
        // own guard.
        LocalBuffer descriptionBuffer{description};
        LocalBuffer output{out.pbData};
        if (!ok) {
            failWindows("CryptUnprotectData");
        }
        QByteArray plain(reinterpret_cast<const char *>(out.pbData), qsizetype(out.cbData));
        // Wipes the system's plaintext buffer while it is still allocated; output frees it on
        // return. The returned copy is the caller's to protect.
        SecureZeroMemory(out.pbData, out.cbData);
        return plain;
    }
};

} // namespace

std::unique_ptr<SecretProtector> createSecretProtector()
{
    return std::make_unique<WindowsSecretProtector>();
}

QString secretsAtRestSentence()
{
    return QStringLiteral("Secrets are encrypted at rest on Windows for the current user.");
}

} // namespace tovrin::platform
