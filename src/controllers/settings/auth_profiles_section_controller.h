#pragma once

#include "models/auth_profile.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace tovrin {

class SettingsDialogController;
class TaskScope;

// The texts the seven profile fields are to show; set only when the form is hydrated.
struct AuthProfileFormTexts
{
    QString id;
    QString name;
    QString username;
    QString secret;
    QString headerName;
    QString envKey;
    QString notes;

    bool operator==(const AuthProfileFormTexts &) const = default;
};

// The "Auth" section of the settings dialog: a working copy of the account's authentication
// profiles, the selected one and the form that edits it. Nothing reaches the file before
// saveAuthProfiles. Every change is one update followed by one changed signal (which the dialog
// passes on as its own); results arriving after the dialog has closed are dropped.
class AuthProfilesSectionController final : public QObject
{
    Q_OBJECT

public:
    explicit AuthProfilesSectionController(SettingsDialogController &dialog);
    ~AuthProfilesSectionController() override;
    Q_DISABLE_COPY_MOVE(AuthProfilesSectionController)

    // The kinds offered, label then stored value, in the order shown.
    static const QList<QPair<QString, QString>> &authProfileKinds();

    const QList<AuthProfile> &authProfiles() const { return m_authProfiles; }
    int selectedAuthProfileIndex() const { return m_selectedIndex; }
    bool authBusy() const { return m_busy; }
    const QString &authStatus() const { return m_status; }
    const AuthProfileFormTexts &formTexts() const { return m_form; }
    // Where the view starts the loads and saves it does not await: the dialog's scope.
    TaskScope &tasks();
    // Counts the hydrations, so a view refills its fields only when the form was hydrated.
    quint64 formRevision() const { return m_formRevision; }

    // The list is not empty and the index lies within it.
    bool hasValidSelection() const;
    std::optional<AuthProfile> selectedAuthProfile() const;

    // Replaces the working list by the stored one, keeping the position where it still exists;
    // unsaved edits are dropped.
    QCoro::Task<> loadAuthProfiles();
    // Writes the whole working list, in list order, through the service.
    QCoro::Task<> saveAuthProfiles();
    // One update applying change to the selected profile; nothing without a valid selection.
    void updateSelectedAuthProfile(const std::function<void(AuthProfile &)> &change);
    // Fills the form from the selected profile, or empties it without one; no signal.
    void hydrateSelectedAuthForm();

    void selectAuthProfile(int index);
    // Appends "auth_<n>" with the first free n from the count plus one, selects and hydrates it.
    void addAuthProfile();
    // Removes the selected profile without asking; the next one (or the new last) is selected.
    void removeSelectedAuthProfile();

    // The form's change rules, one per field, applied at every keystroke.
    void editProfileId(const QString &text);
    void editDisplayName(const QString &text);
    void editKind(const QString &value);
    void editUsername(const QString &text);
    void editSecret(const QString &text);
    void editHeaderName(const QString &text);
    void editEnvKey(const QString &text);
    void editNotes(const QString &text);

Q_SIGNALS:
    void changed();

private:
    // The dialog and this section still exist and the dialog is open.
    bool stillOpen() const;
    template <typename Change> void update(Change &&change)
    {
        change();
        Q_EMIT changed();
    }
    int clampedIndex(int index) const;

    SettingsDialogController &m_dialog;
    QList<AuthProfile> m_authProfiles;
    int m_selectedIndex = 0;
    bool m_busy = false;
    QString m_status;
    AuthProfileFormTexts m_form;
    quint64 m_formRevision = 0;
};

} // namespace tovrin
