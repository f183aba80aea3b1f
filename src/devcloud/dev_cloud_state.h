#pragma once

#include <QString>

#include <functional>
#include <map>
#include <optional>

namespace tovrin::devcloud {

// The accounts and tokens of the local development cloud that outlive it: accounts, refresh
// tokens and live ID tokens, kept in one owner-only JSON file that every change rewrites
// atomically. An unreadable file is moved aside and the state starts empty.
class DevCloudState final
{
public:
    struct Account
    {
        QString uid;
        QString email;
    };

    // Lines for the person running the cloud (the file moved aside).
    using Output = std::function<void(const QString &)>;

    DevCloudState(QString path, Output output);

    // Reads the file; a missing one is an empty state.
    void load();

    // Records the account (the e-mail of a known uid is kept up to date).
    void rememberAccount(const Account &account);
    // A new refresh token for a known account.
    QString issueRefreshToken(const QString &uid);
    // A new ID token for a known account, live until expiresAtMicros.
    QString issueIdToken(const QString &uid, qint64 expiresAtMicros);

    std::optional<Account> accountOfRefreshToken(const QString &token) const;
    // None for an unknown token or one that expired by nowMicros.
    std::optional<Account> accountOfIdToken(const QString &token, qint64 nowMicros) const;

    QString path() const { return m_path; }

private:
    struct IdToken
    {
        QString uid;
        qint64 expiresAtMicros = 0;
    };

    std::optional<Account> account(const QString &uid) const;
    void save();

    QString m_path;
    Output m_output;
    std::map<QString, QString> m_emails;        // uid → e-mail
    std::map<QString, QString> m_refreshTokens; // token → uid
    std::map<QString, IdToken> m_idTokens;
};

} // namespace tovrin::devcloud
