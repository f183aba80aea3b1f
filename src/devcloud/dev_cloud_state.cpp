/*
 * Three maps hold the state in memory, accounts by uid and two kinds of token by their text, and
 * one JSON file mirrors them. load() replaces the maps with what the file holds; rememberAccount()
 * and the two issue methods change one map and then call save(), which writes all three again. A
 * lookup goes from a token to its uid and on to the account, so a token whose uid is not among the
 * accounts gives none. The constructor reads nothing: a change made before load() would replace
 * the file with that change alone.
 */
#include "devcloud/dev_cloud_state.h"

#include "devcloud/random_token.h"
#include "models/clock.h"
#include "models/exceptions.h"
#include "models/json_support.h"
#include "platform/owner_only_file_linux.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin::devcloud {

namespace {

// The object at key, which must be one.
const Json &objectAt(const Json &document, const char *key)
{
    const auto found = document.find(key);
    // A missing section fails just like one of the wrong type, so load() takes a file lacking any
    // of its three sections as unreadable.
    if (found == document.end() || !found->is_object()) {
        throw FormatException(u"\"%1\" is not an object."_s.arg(QString::fromLatin1(key)));
    }
    return *found;
}

QString stringAt(const Json &value, const char *key)
{
    const auto found = value.find(key);
    // find() on a value that is not an object gives end(), so an entry such as 5 ends in this
    // exception too.
    if (found == value.end() || !found->is_string()) {
        throw FormatException(u"\"%1\" is not a string."_s.arg(QString::fromLatin1(key)));
    }
    return found->get<QString>();
}

} // namespace

DevCloudState::DevCloudState(QString path, Output output)
    : m_path(std::move(path))
    , m_output(std::move(output))
{
}

void DevCloudState::load()
{
    m_emails.clear();
    m_refreshTokens.clear();
    m_idTokens.clear();
    if (!QFileInfo::exists(m_path)) {
        return;
    }
    try {
        const std::optional<QByteArray> bytes = platform::OwnerOnlyFile::read(m_path);
        // No bytes become an empty text, which is not JSON, so a file that exists but yields
        // nothing ends in the catch block.
        const Json document = parseJson(bytes.value_or(QByteArray()));
        if (!document.is_object()) {
            throw FormatException(u"The state is not a JSON object."_s);
        }
        for (const auto &[uid, value] : objectAt(document, "accounts").items()) {
            m_emails[QString::fromStdString(uid)] = stringAt(value, "email");
        }
        for (const auto &[token, uid] : objectAt(document, "refreshTokens").items()) {
            if (!uid.is_string()) {
                throw FormatException(u"A refresh token names no account."_s);
            }
            m_refreshTokens[QString::fromStdString(token)] = uid.get<QString>();
        }
        for (const auto &[token, value] : objectAt(document, "idTokens").items()) {
            const auto expiry = value.find("expiresAt");
            // A quoted number or a float such as 3600.0 is refused, and one such entry rejects the
            // whole file.
            if (expiry == value.end() || !expiry->is_number_integer()) {
                throw FormatException(u"An ID token has no expiry."_s);
            }
            m_idTokens[QString::fromStdString(token)] =
                IdToken{stringAt(value, "uid"), expiry->get<qint64>()};
        }
    } catch (const std::exception &error) {
        // The error may come late: a bad ID token is met after accounts and refresh tokens are
        // filled in. Clearing all three keeps a half-read state from being used.
        m_emails.clear();
        m_refreshTokens.clear();
        m_idTokens.clear();
        const QString aside =
            m_path + u".corrupt-"_s + QString::number(QDateTime::currentMSecsSinceEpoch());
        // QFile::rename() does not overwrite an existing file; the milliseconds in the name keep
        // files moved aside at different times apart.
        const bool moved = QFile::rename(m_path, aside);
        m_output(moved ? u"The state file %1 cannot be read (%2); it was moved to %3 and the cloud "
                         u"starts empty."_s.arg(m_path, errorText(error), aside)
                       : u"The state file %1 cannot be read (%2) nor moved aside; the cloud starts "
                         u"empty and will replace it."_s.arg(m_path, errorText(error)));
    }
}

void DevCloudState::rememberAccount(const Account &account)
{
    m_emails[account.uid] = account.email;
    save();
}

QString DevCloudState::issueRefreshToken(const QString &uid)
{
    const QString token = randomToken(32);
    // Older refresh tokens of the same uid stay, so an account can hold several at once. They
    // carry no expiry, and save() does not prune them.
    m_refreshTokens[token] = uid;
    save();
    return token;
}

QString DevCloudState::issueIdToken(const QString &uid, qint64 expiresAtMicros)
{
    const QString token = randomToken(32);
    m_idTokens[token] = IdToken{uid, expiresAtMicros};
    // save() prunes by the clock, so a token issued with an expiry that is not in the future is
    // already gone when this returns.
    save();
    return token;
}

std::optional<DevCloudState::Account> DevCloudState::account(const QString &uid) const
{
    const auto found = m_emails.find(uid);
    if (found == m_emails.end()) {
        return std::nullopt;
    }
    return Account{uid, found->second};
}

std::optional<DevCloudState::Account>
DevCloudState::accountOfRefreshToken(const QString &token) const
{
    const auto found = m_refreshTokens.find(token);
    return found == m_refreshTokens.end() ? std::nullopt : account(found->second);
}

std::optional<DevCloudState::Account> DevCloudState::accountOfIdToken(const QString &token,
                                                                      qint64 nowMicros) const
{
    const auto found = m_idTokens.find(token);
    // The expiry itself counts as expired: with expiresAtMicros 1000 a token works at 999 and is
    // refused at 1000. save() prunes by the same comparison.
    if (found == m_idTokens.end() || found->second.expiresAtMicros <= nowMicros) {
        return std::nullopt;
    }
    return account(found->second.uid);
}

void DevCloudState::save()
{
    // Expired ID tokens are of no use to anyone; the file keeps only live ones.
    const qint64 now = Clock::nowMicros();
    std::erase_if(m_idTokens,
                  [now](const auto &entry) { return entry.second.expiresAtMicros <= now; });
    // Starting from object() makes an empty map come out as {}; a default Json would be null,
    // which objectAt() rejects at the next load.
    Json accounts = Json::object();
    for (const auto &[uid, email] : m_emails) {
        accounts[uid.toStdString()] = Json{{"email", email}};
    }
    Json refreshTokens = Json::object();
    for (const auto &[token, uid] : m_refreshTokens) {
        refreshTokens[token.toStdString()] = uid;
    }
    Json idTokens = Json::object();
    for (const auto &[token, idToken] : m_idTokens) {
        idTokens[token.toStdString()] =
            Json{{"uid", idToken.uid}, {"expiresAt", idToken.expiresAtMicros}};
    }
    const Json document{
        {"accounts", accounts}, {"refreshTokens", refreshTokens}, {"idTokens", idTokens}};
    platform::OwnerOnlyFile::ensureFolder(QFileInfo(m_path).absolutePath());
    platform::OwnerOnlyFile::write(m_path, dumpPrettyUtf8(document));
}

} // namespace tovrin::devcloud
