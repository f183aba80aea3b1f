#pragma once

#include "services/iim/models/iim_models.h"

#include <QString>

#include <optional>
#include <vector>

namespace tovrin::iim {

// Where the module keeps an agent's instances.
class IimStateStore
{
public:
    virtual ~IimStateStore() = default;

    // The stored state of the instance, none when it was never saved.
    virtual std::optional<IimState> load(const QString &instanceId) = 0;
    virtual void save(const IimState &state) = 0;
    virtual void appendEvidence(const QString &instanceId, const IimEvidenceItem &item) = 0;
    // The evidence items oldest first; with a limit, those of the last limit lines only.
    virtual std::vector<IimEvidenceItem>
    loadEvidence(const QString &instanceId, std::optional<qsizetype> limit = std::nullopt) = 0;
};

// Instances as files in the agent's folder: "iim/instances/<instance>/state.json", written whole,
// and "evidence.jsonl" beside it, only ever appended to.
class FileBackedIimStateStore final : public IimStateStore
{
public:
    explicit FileBackedIimStateStore(QString agentRoot);

    std::optional<IimState> load(const QString &instanceId) override;
    void save(const IimState &state) override;
    void appendEvidence(const QString &instanceId, const IimEvidenceItem &item) override;
    std::vector<IimEvidenceItem> loadEvidence(const QString &instanceId,
                                              std::optional<qsizetype> limit) override;

    // The folder name of an instance: trimmed, blank as "default", and every character that a
    // file name may not hold (and a name of dots only) turned into "_".
    static QString sanitizeInstanceId(const QString &instanceId);
    QString instancePath(const QString &instanceId) const;
    QString statePath(const QString &instanceId) const;
    QString evidencePath(const QString &instanceId) const;

private:
    QString m_agentRoot;
};

} // namespace tovrin::iim
