/*
 * Holds the editable list of auth profiles for the settings dialog, together with a form that
 * mirrors the selected one. Loading, selecting, adding and removing refill the form from the list,
 * while edits go straight into the list and leave the form alone. Edits stay in memory until
 * saveAuthProfiles hands the whole list to the store. The methods make their changes inside
 * update(), and the two that wait for the store check afterwards that the section and the dialog
 * are still there.
 */
#include "controllers/settings/auth_profiles_section_controller.h"

#include "controllers/settings/settings_dialog_controller.h"
#include "models/exceptions.h"

#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// A trimmed text, or none when nothing is left.
std::optional<QString> trimmedOrNone(const QString &text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

} // namespace

AuthProfilesSectionController::AuthProfilesSectionController(SettingsDialogController &dialog)
    : m_dialog(dialog)
{
}

AuthProfilesSectionController::~AuthProfilesSectionController() = default;

TaskScope &AuthProfilesSectionController::tasks()
{
    return m_dialog.tasks();
}

const QList<QPair<QString, QString>> &AuthProfilesSectionController::authProfileKinds()
{
    // Each pair is a label and then the value kept in a profile's kind. addAuthProfile starts with
    // the value of the first pair.
    static const QList<QPair<QString, QString>> kinds{
        {u"Bearer Token"_s, u"bearer_token"_s}, {u"API Key Header"_s, u"api_key"_s},
        {u"Basic Auth"_s, u"basic_auth"_s},     {u"Custom Header"_s, u"custom_header"_s},
        {u"Cookie Header"_s, u"cookie"_s},
    };
    return kinds;
}

bool AuthProfilesSectionController::hasValidSelection() const
{
    // selectAuthProfile stores its index unchecked, so the index may be -1 or past the end; code
    // that reads or changes the selected profile asks here first.
    return !m_authProfiles.isEmpty() && m_selectedIndex >= 0
           && m_selectedIndex < m_authProfiles.size();
}

std::optional<AuthProfile> AuthProfilesSectionController::selectedAuthProfile() const
{
    if (!hasValidSelection()) {
        return std::nullopt;
    }
    return m_authProfiles.at(m_selectedIndex);
}

int AuthProfilesSectionController::clampedIndex(int index) const
{
    // An empty list would give std::clamp an upper bound of -1 below its lower bound of 0, which
    // is undefined. The 0 returned here still does not count as a valid selection.
    if (m_authProfiles.isEmpty()) {
        return 0;
    }
    return std::clamp(index, 0, int(m_authProfiles.size()) - 1);
}

QCoro::Task<> AuthProfilesSectionController::loadAuthProfiles()
{
    const QPointer<AuthProfilesSectionController> guard(this);
    update([this] {
        m_busy = true;
        m_status.clear();
    });
    // The local shared_ptr keeps the store alive through the wait, even if the dialog goes away.
    const std::shared_ptr<SettingsAuthProfileStore> store = m_dialog.services().authProfiles;
    std::optional<QList<AuthProfile>> loaded;
    std::optional<QString> error;
    try {
        loaded = co_await store->loadProfiles();
    } catch (...) {
        error = currentErrorText();
    }
    // The guard is tested first because m_dialog is itself a member and cannot be reached once the
    // section is destroyed.
    if (!guard || !m_dialog.isOpen()) {
        co_return;
    }
    if (loaded) {
        update([&] {
            // Replaces the list, including edits not yet saved. The index is clamped since the new
            // list may be shorter: index 5 with three profiles becomes 2.
            m_authProfiles = *loaded;
            m_selectedIndex = clampedIndex(m_selectedIndex);
            hydrateSelectedAuthForm();
        });
    } else {
        // The list and the form stay as they were. Either loaded or error is set after the try
        // block, so error holds a text here.
        update([&] { m_status = u"Failed to load auth profiles: "_s + *error; });
    }
    update([this] { m_busy = false; });
}

QCoro::Task<> AuthProfilesSectionController::saveAuthProfiles()
{
    const QPointer<AuthProfilesSectionController> guard(this);
    update([this] {
        m_busy = true;
        m_status = u"Saving auth profiles..."_s;
    });
    const std::shared_ptr<SettingsAuthProfileStore> store = m_dialog.services().authProfiles;
    std::optional<QString> error;
    try {
        co_await store->saveProfiles(m_authProfiles);
    } catch (...) {
        error = currentErrorText();
    }
    if (!guard || !m_dialog.isOpen()) {
        co_return;
    }
    update([&] {
        // A failed save leaves the edited list in place, so saving can be tried again.
        m_status = error ? u"Failed to save auth profiles: "_s + *error : u"Saved auth profiles."_s;
    });
    update([this] { m_busy = false; });
}

void AuthProfilesSectionController::updateSelectedAuthProfile(
    const std::function<void(AuthProfile &)> &change)
{
    if (!hasValidSelection()) {
        return;
    }
    // The form is not refilled, so a normalised value, such as a trimmed id, is not written back
    // into the form during typing.
    update([&] { change(m_authProfiles[m_selectedIndex]); });
}

void AuthProfilesSectionController::hydrateSelectedAuthForm()
{
    const std::optional<AuthProfile> profile = selectedAuthProfile();
    if (profile) {
        // The values must stand in the order of the form's fields. Optional fields that are absent
        // show as empty text, the reverse of trimmedOrNone in the edit methods.
        m_form = {profile->id,
                  profile->name,
                  profile->username.value_or(QString()),
                  profile->secret,
                  profile->headerName.value_or(QString()),
                  profile->envKey.value_or(QString()),
                  profile->notes.value_or(QString())};
    } else {
        m_form = {};
    }
    // Rises on every refill, even when the values are equal, so a reader can tell a fresh form
    // from an unchanged one.
    ++m_formRevision;
}

void AuthProfilesSectionController::selectAuthProfile(int index)
{
    update([&] {
        // An index outside the list is accepted and empties the form.
        m_selectedIndex = index;
        hydrateSelectedAuthForm();
    });
}

void AuthProfilesSectionController::addAuthProfile()
{
    update([this] {
        // Starts at the count plus one and skips ids in use: with auth_1 and auth_3 the count
        // gives 3, which is taken, so the new profile becomes auth_4.
        qsizetype n = m_authProfiles.size() + 1;
        const auto taken = [this](const QString &id) {
            return std::any_of(m_authProfiles.cbegin(), m_authProfiles.cend(),
                               [&id](const AuthProfile &p) { return p.id == id; });
        };
        while (taken(u"auth_"_s + QString::number(n))) {
            ++n;
        }
        AuthProfile profile;
        profile.id = u"auth_"_s + QString::number(n);
        profile.name = u"Auth Profile "_s + QString::number(n);
        profile.kind = u"bearer_token"_s;
        profile.envKey = u"API_TOKEN"_s;
        m_authProfiles.append(profile);
        m_selectedIndex = int(m_authProfiles.size()) - 1;
        hydrateSelectedAuthForm();
    });
}

void AuthProfilesSectionController::removeSelectedAuthProfile()
{
    if (!hasValidSelection()) {
        return;
    }
    update([this] {
        m_authProfiles.removeAt(m_selectedIndex);
        // The index stays, so the next profile moves into the selection. Removing the last of
        // three at index 2 selects index 1, and removing the only one leaves an empty form.
        m_selectedIndex = clampedIndex(m_selectedIndex);
        hydrateSelectedAuthForm();
    });
}

void AuthProfilesSectionController::editProfileId(const QString &text)
{
    updateSelectedAuthProfile([&](AuthProfile &p) { p.id = text.trimmed(); });
}

void AuthProfilesSectionController::editDisplayName(const QString &text)
{
    // Kept as typed, unlike the id, so spaces at the ends survive.
    updateSelectedAuthProfile([&](AuthProfile &p) { p.name = text; });
}

void AuthProfilesSectionController::editKind(const QString &value)
{
    updateSelectedAuthProfile([&](AuthProfile &p) { p.kind = value; });
}

void AuthProfilesSectionController::editUsername(const QString &text)
{
    // Blank text is stored as no value, not as an empty string; the header name, the environment
    // key and the notes follow the same rule.
    updateSelectedAuthProfile([&](AuthProfile &p) { p.username = trimmedOrNone(text); });
}

void AuthProfilesSectionController::editSecret(const QString &text)
{
    // Not trimmed, since white space may be part of a secret.
    updateSelectedAuthProfile([&](AuthProfile &p) { p.secret = text; });
}

void AuthProfilesSectionController::editHeaderName(const QString &text)
{
    updateSelectedAuthProfile([&](AuthProfile &p) { p.headerName = trimmedOrNone(text); });
}

void AuthProfilesSectionController::editEnvKey(const QString &text)
{
    updateSelectedAuthProfile([&](AuthProfile &p) { p.envKey = trimmedOrNone(text); });
}

void AuthProfilesSectionController::editNotes(const QString &text)
{
    updateSelectedAuthProfile([&](AuthProfile &p) { p.notes = trimmedOrNone(text); });
}

} // namespace tovrin
