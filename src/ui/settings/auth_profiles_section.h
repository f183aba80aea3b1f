#pragma once

#include <QList>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace tovrin {
class AuthProfilesSectionController;
}

namespace tovrin::ui {

class AuthProfileRow;
class BusyRing;

// The "Auth" page of the settings dialog: the working list of authentication profiles on the
// left, the selected profile's form on the right. Shows its controller's state; the fields are
// filled only when the controller hydrates the form, so typing never moves the caret.
class AuthProfilesSection final : public QWidget
{
    Q_OBJECT

public:
    explicit AuthProfilesSection(AuthProfilesSectionController &controller,
                                 QWidget *parent = nullptr);
    ~AuthProfilesSection() override;

    QPushButton *refreshButton() const { return m_refresh; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *addButton() const { return m_add; }
    QPushButton *removeButton() const { return m_remove; }
    QLabel *statusLine() const { return m_status; }
    QLabel *emptyText() const { return m_empty; }
    BusyRing *spinner() const { return m_spinner; }
    // The list rows, in list order.
    QList<AuthProfileRow *> rows() const { return m_rows; }
    QLabel *noSelectionText() const { return m_noSelection; }
    QLabel *detailsTitle() const { return m_detailsTitle; }
    QLineEdit *idField() const { return m_id; }
    QLineEdit *nameField() const { return m_name; }
    QComboBox *kindChoice() const { return m_kind; }
    QLineEdit *usernameField() const { return m_username; }
    QLineEdit *secretField() const { return m_secret; }
    QLineEdit *headerNameField() const { return m_headerName; }
    QLineEdit *envKeyField() const { return m_envKey; }
    QPlainTextEdit *notesField() const { return m_notes; }

private:
    QWidget *buildListPanel();
    QWidget *buildDetailsPanel();
    void showState();
    void showForm();
    void syncRows();

    AuthProfilesSectionController &m_controller;
    quint64 m_shownFormRevision = 0;
    bool m_filling = false;

    QPushButton *m_refresh = nullptr;
    QPushButton *m_save = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_add = nullptr;
    QPushButton *m_remove = nullptr;
    BusyRing *m_spinner = nullptr;
    QLabel *m_empty = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    QList<AuthProfileRow *> m_rows;
    QStackedWidget *m_details = nullptr;
    QLabel *m_noSelection = nullptr;
    QLabel *m_detailsTitle = nullptr;
    QLineEdit *m_id = nullptr;
    QLineEdit *m_name = nullptr;
    QComboBox *m_kind = nullptr;
    QLineEdit *m_username = nullptr;
    QLineEdit *m_secret = nullptr;
    QLineEdit *m_headerName = nullptr;
    QLineEdit *m_envKey = nullptr;
    QPlainTextEdit *m_notes = nullptr;
};

} // namespace tovrin::ui
