#pragma once

#include <QString>
#include <QStringList>

namespace tovrin {

struct IncomingWorkSummary;

// What one card of the incoming work pane says about its item, line by line. Empty texts and
// lists are lines the card leaves out.
struct IncomingWorkCardTexts
{
    QString itemId;
    QString status;
    // "Delegated Work", then "Supervisor waiting" while a supervised item is queued or running.
    QStringList chips;
    QString fromLine;
    QString supervisorLine;
    QString message;
    QString expectedOutputsLine;
    // One "<original name>  <copied relative path>" line per attachment.
    QStringList attachmentLines;
    QString failure;
    // The worker run the card can open, empty without one.
    QString triggeredRunId;
    // The border is drawn in the error colour for failed and blocked items.
    bool errorBorder = false;
    bool supervised = false;

    static IncomingWorkCardTexts of(const IncomingWorkSummary &summary);

    friend bool operator==(const IncomingWorkCardTexts &, const IncomingWorkCardTexts &) = default;
};

} // namespace tovrin
