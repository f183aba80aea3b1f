#pragma once

#include "models/a2a/work_attachment.h"

#include <QString>

#include <optional>
#include <vector>

namespace tovrin {

struct DelegatedWorkResult;
struct IncomingWorkSummary;

// One row of the detail of an incoming work item, top to bottom as the panel draws it.
struct WorkDetailRow
{
    enum class Kind {
        // A section title: text in label.
        heading,
        // label and value beside it; emphasised draws the value in the error colour.
        keyValue,
        // label, value and a button opening the run runId.
        runAction,
        // A line of text in value (the task's message, an expected output).
        textLine,
        // attachment with its original name and copied path.
        attachment,
        // The text button switching the final output: label is its text, expanded its state.
        finalOutputToggle,
        // The final output in value, as selectable text.
        finalOutput,
        // "Open activity" and "Audit"; expanded says whether the audit shows.
        buttons,
    };

    Kind kind = Kind::heading;
    QString label;
    QString value;
    bool emphasised = false;
    bool expanded = false;
    QString runId;
    std::optional<WorkAttachment> attachment;

    friend bool operator==(const WorkDetailRow &, const WorkDetailRow &) = default;
};

// The rows of the detail of one work item from its summary, the delegated result when there is
// one and the panel's two switches.
class WorkDetailRows final
{
public:
    WorkDetailRows() = delete;

    static std::vector<WorkDetailRow> build(const IncomingWorkSummary &summary,
                                            const std::optional<DelegatedWorkResult> &result,
                                            bool finalOutputShown, bool auditShown);
};

} // namespace tovrin
