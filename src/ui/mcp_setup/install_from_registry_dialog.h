#pragma once

#include "controllers/mcp_setup/install_from_registry_dialog_state.h"

#include <QAbstractButton>
#include <QList>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace tovrin::ui {

class BusyRing;
class IconView;
class McpSetupChipView;
class ModalDialog;

// One package of the registry list: its display name over its package name, " - Configured"
// added when a server of the page has it.
class RegistryPackageRow final : public QAbstractButton
{
    Q_OBJECT

public:
    explicit RegistryPackageRow(QWidget *parent = nullptr);

    void setPackage(const QString &packageName, const QString &displayName, bool configured);
    const QString &packageName() const { return m_packageName; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QLabel *nameLabel() const { return m_name; }
    QLabel *lineLabel() const { return m_line; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_packageName;
    bool m_selected = false;
    QLabel *m_name = nullptr;
    QLabel *m_line = nullptr;
};

// The body of the "Install from Tovrinai Registry" dialog (820 by 540 when there is room): a
// progress ring while the list loads, "Registry unavailable" for an empty list, else the search
// and the matching packages on the left (300 wide) and the shown package's details, with the
// entry installing it would create, on the right.
class InstallFromRegistryDialog final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kListWidth = 300;

    // The services outlive the dialog. The package list is requested at once.
    InstallFromRegistryDialog(McpRegistryCatalogService &catalog,
                              McpRegistryInstallService &install,
                              std::vector<McpServerConfig> servers, QWidget *parent = nullptr);

    InstallFromRegistryDialogState &state() { return *m_state; }
    QStackedWidget *pages() const { return m_pages; }
    BusyRing *spinner() const { return m_spinner; }
    QWidget *unavailablePage() const { return m_unavailable; }
    IconView *unavailableIcon() const { return m_unavailableIcon; }
    QWidget *readyPage() const { return m_ready; }
    QLineEdit *searchField() const { return m_search; }
    const QList<RegistryPackageRow *> &rows() const { return m_rows; }
    QLabel *noMatchLabel() const { return m_noMatch; }
    QScrollArea *detailsArea() const { return m_details; }
    QLabel *detailsName() const { return m_name; }
    QLabel *detailsSummary() const { return m_summary; }
    const QList<McpSetupChipView *> &chips() const { return m_chipViews; }
    QLabel *requirementsText() const { return m_requirements; }
    QLabel *trustText() const { return m_trust; }
    QPlainTextEdit *generatedJson() const { return m_json; }
    QLabel *configuredNote() const { return m_configured; }

    // 820 by 540 whatever it shows, so the dialog keeps its size while the list loads and
    // while a search narrows it; smaller only in a small window.
    QSize sizeHint() const override { return {820, 540}; }
    QSize minimumSizeHint() const override { return {560, 260}; }
    bool hasHeightForWidth() const override { return false; }

    // A dialog not yet open holding this body; "Install" is enabled while a package matches.
    static ModalDialog *create(McpRegistryCatalogService &catalog,
                               McpRegistryInstallService &install,
                               std::vector<McpServerConfig> servers);
    static InstallFromRegistryDialog *bodyOf(ModalDialog *dialog);
    // Opens the dialog over host's window: the new entry on "Install", none otherwise.
    static QCoro::Task<std::optional<McpServerConfig>> ask(QWidget *host,
                                                           McpRegistryCatalogService &catalog,
                                                           McpRegistryInstallService &install,
                                                           std::vector<McpServerConfig> servers);

Q_SIGNALS:
    // The install button's state may have changed.
    void installableChanged(bool installable);

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildReadyPage();
    void showState();
    void syncRows(const std::vector<McpRegistryPackageMetadata> &matching);
    void showDetails();

    InstallFromRegistryDialogState *m_state = nullptr;
    QStackedWidget *m_pages = nullptr;
    BusyRing *m_spinner = nullptr;
    QWidget *m_unavailable = nullptr;
    IconView *m_unavailableIcon = nullptr;
    QWidget *m_ready = nullptr;
    QLineEdit *m_search = nullptr;
    QStackedWidget *m_listPages = nullptr;
    QScrollArea *m_listScroll = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    QList<RegistryPackageRow *> m_rows;
    QLabel *m_noMatch = nullptr;
    QScrollArea *m_details = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_summary = nullptr;
    QWidget *m_chipsArea = nullptr;
    QList<McpSetupChipView *> m_chipViews;
    QLabel *m_requirements = nullptr;
    QLabel *m_trust = nullptr;
    QPlainTextEdit *m_json = nullptr;
    QLabel *m_configured = nullptr;
    bool m_focusedSearch = false;
};

} // namespace tovrin::ui
