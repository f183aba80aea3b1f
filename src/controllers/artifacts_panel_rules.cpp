/*
 * Turns the raw fields of a workspace entry into the texts and icon name that show it. Category
 * and section are matched as exact strings with a general fallback, so an unknown value still gets
 * a label. The meta line joins the results of the other helpers.
 */
#include "controllers/artifacts_panel_rules.h"

#include "controllers/pane_time_text.h"
#include "services/agents/agent_files_service.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace tovrin {

// Units step at 1024: 1023 gives "1023 B", 1536 gives "1.5 KB" and 1048576 gives "1.0 MB". The
// unit is picked before rounding, so 1048575 reads "1024.0 KB".
QString fileSizeText(qint64 bytes)
{
    constexpr qint64 kilo = 1024;
    constexpr qint64 mega = 1024 * 1024;
    if (bytes < kilo) {
        return QString::number(bytes) + u" B"_s;
    }
    if (bytes >= mega) {
        return QString::number(static_cast<double>(bytes) / mega, 'f', 1) + u" MB"_s;
    }
    return QString::number(static_cast<double>(bytes) / kilo, 'f', 1) + u" KB"_s;
}

QString artifactKindLabel(const QString &category)
{
    if (category == u"report"_s) {
        return u"Report"_s;
    }
    if (category == u"log"_s) {
        return u"Log"_s;
    }
    if (category == u"data"_s) {
        return u"Dataset"_s;
    }
    if (category == u"document"_s) {
        return u"Document"_s;
    }
    return u"File"_s;
}

// Anything but the three sections tested here, an empty one included, is shown as "./files".
QString artifactSourceLabel(const QString &section)
{
    if (section == u"root"_s) {
        return u"Workspace root"_s;
    }
    if (section == u"memory"_s) {
        return u"./memory"_s;
    }
    if (section == u"logs"_s) {
        return u"./logs"_s;
    }
    return u"./files"_s;
}

QString artifactIconName(const QString &category)
{
    if (category == u"report"_s) {
        return u"article"_s;
    }
    if (category == u"log"_s) {
        return u"receipt"_s;
    }
    if (category == u"data"_s) {
        return u"table_chart"_s;
    }
    if (category == u"document"_s) {
        return u"description"_s;
    }
    return u"insert_drive_file"_s;
}

QString artifactMetaLine(const AgentWorkspaceEntry &entry)
{
    return QStringList{artifactKindLabel(entry.category), artifactSourceLabel(entry.section),
                       fileSizeText(entry.sizeBytes), paneTimeText(entry.modifiedAt)}
        .join(u"  |  "_s);
}

// The filter holds a raw category such as "log", not its label "Log"; "all" lets every entry
// through.
bool artifactPassesFilter(const AgentWorkspaceEntry &entry, const QString &filter)
{
    return filter == u"all"_s || entry.category == filter;
}

} // namespace tovrin
