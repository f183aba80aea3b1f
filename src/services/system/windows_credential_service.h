#pragma once

#include "models/json_support.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tovrin::platform {
class CredentialStore;
}

namespace tovrin {

// The account session's credential in the user's credential store, under the fixed target
// "TovrinAIStudio.AccountSession". Keeps no state; every call goes to the store.
class WindowsCredentialService final
{
public:
    // Works on the system's credential store for the current user.
    WindowsCredentialService() = default;
    // Works on the given store instead (tests keep sessions away from the user's store).
    explicit WindowsCredentialService(std::shared_ptr<platform::CredentialStore> store);

    // Stores the JSON object compactly as UTF-8, replacing any earlier credential. Throws
    // ArgumentError for a value that is not an object and PlatformException when the store fails.
    QCoro::Task<> writeJson(Json values);

    // The stored object, or none when no credential exists. Throws FormatException when the
    // stored value cannot be unprotected or is not UTF-8 JSON object text (the credential stays),
    // PlatformException for any other failure.
    QCoro::Task<std::optional<Json>> readJson();

    // Removes the credential; none stored is not a failure. Throws PlatformException.
    QCoro::Task<> remove();

private:
    std::shared_ptr<platform::CredentialStore> store() const;

    std::shared_ptr<platform::CredentialStore> m_store; // null: the system's store
};

} // namespace tovrin
