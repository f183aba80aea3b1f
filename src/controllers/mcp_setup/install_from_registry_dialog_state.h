#pragma once

#include "models/mcp_registry_package_metadata.h"
#include "models/mcp_server_config.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

namespace tovrin {

class McpRegistryCatalogService;
class McpRegistryInstallService;

// The logic of the "Install from Tovrinai Registry" dialog: the package list, requested once,
// the search over it, the selected package and the entry that installing it would create, in
// the editor's snippet format. Every change is followed by changed().
class InstallFromRegistryDialogState final : public QObject
{
    Q_OBJECT

public:
    enum class Phase { loading, unavailable, ready };

    // The services outlive the dialog.
    InstallFromRegistryDialogState(McpRegistryCatalogService &catalog,
                                   McpRegistryInstallService &install,
                                   std::vector<McpServerConfig> servers, QObject *parent = nullptr);
    ~InstallFromRegistryDialogState() override;
    Q_DISABLE_COPY_MOVE(InstallFromRegistryDialogState)

    // Requests the package list; only the first call asks the catalog.
    QCoro::Task<> load();

    Phase phase() const { return m_phase; }
    // The request ended with an error (and not merely with an empty list).
    bool requestFailed() const { return m_failed; }
    const std::vector<McpRegistryPackageMetadata> &packages() const { return m_packages; }
    const QString &searchText() const { return m_search; }
    const std::optional<QString> &selectedName() const { return m_selected; }

    std::vector<McpRegistryPackageMetadata> matchingPackages() const;
    // The matching package selected, else the first matching one, else the first of all.
    std::optional<McpRegistryPackageMetadata> shownPackage() const;
    // The matching package selected, else the first matching one; none when nothing matches.
    std::optional<McpRegistryPackageMetadata> packageToInstall() const;
    bool installEnabled() const { return packageToInstall().has_value(); }
    // Whether a server of the page has that package.
    bool isConfigured(const QString &packageName) const;
    // The entry installing the package would create, with the page's ids taken.
    McpServerConfig configFor(const McpRegistryPackageMetadata &package) const;
    // Its snippet as the editor shows it.
    QString snippetFor(const McpRegistryPackageMetadata &package) const;
    // The dialog's answer on "Install": the entry for the package to install.
    std::optional<McpServerConfig> result() const;

    // Typing in the search field: the selection is cleared.
    void handleSearchChanged(const QString &text);
    void handleSelect(const QString &packageName);

Q_SIGNALS:
    void changed();

private:
    // With nothing selected, the first matching package becomes the selected one.
    void settleSelection();

    McpRegistryCatalogService &m_catalog;
    McpRegistryInstallService &m_install;
    std::vector<McpServerConfig> m_servers;
    QSet<QString> m_existingIds;
    QSet<QString> m_configuredPackages;
    bool m_requested = false;
    Phase m_phase = Phase::loading;
    bool m_failed = false;
    std::vector<McpRegistryPackageMetadata> m_packages;
    QString m_search;
    std::optional<QString> m_selected;
};

} // namespace tovrin
