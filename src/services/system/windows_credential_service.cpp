/*
 * Saves, loads and deletes the account session as JSON text in a credential store. All three
 * operations use the same target and obtain the store through store(), which gives the injected
 * one or creates the system's for that call. Nothing is awaited, so the store is accessed within
 * the call itself, and errors arrive through the returned task.
 */
#include "services/system/windows_credential_service.h"

#include "models/exceptions.h"
#include "models/file_io.h"
#include "platform/credential_store.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// Reading and removing find the credential by this target alone, so changing it would leave
// sessions already saved out of reach.
const QString kTarget = u"TovrinAIStudio.AccountSession"_s;
const QString kUserName = u"TovrinAIStudio"_s;

} // namespace

WindowsCredentialService::WindowsCredentialService(std::shared_ptr<platform::CredentialStore> store)
    : m_store(std::move(store))
{
}

std::shared_ptr<platform::CredentialStore> WindowsCredentialService::store() const
{
    if (m_store) {
        return m_store;
    }
    return platform::createCredentialStore();
}

QCoro::Task<> WindowsCredentialService::writeJson(Json values)
{
    // Checked before the store is touched, so a rejected value leaves the earlier credential in
    // place.
    if (!values.is_object()) {
        throw ArgumentError(u"The account session must be a JSON object"_s);
    }
    store()->write(kTarget, kUserName, dumpCompactUtf8(values));
    co_return;
}

QCoro::Task<std::optional<Json>> WindowsCredentialService::readJson()
{
    const std::optional<QByteArray> blob = store()->read(kTarget);
    if (!blob) {
        co_return std::nullopt;
    }
    Json value = parseJson(FileIo::decodeUtf8Strict(*blob));
    if (!value.is_object()) {
        throw FormatException(u"The stored account session is not a JSON object"_s);
    }
    co_return value;
}

QCoro::Task<> WindowsCredentialService::remove()
{
    store()->remove(kTarget);
    co_return;
}

} // namespace tovrin
