/*
 * Turns the raw fields of a workspace entry into the words, sizes and icon names of the pane. The
 * label and icon functions share one lookup with a fallback, so an unknown category or section
 * still gets a text, and the meta line is put together from these functions.
 */
#include "controllers/panes/artifacts_panel_rules.h"

#include "controllers/panes/pane_time_text.h"
#include "services/agents/agent_files_service.h"

#include <QStringList>

#include <initializer_list>
#include <utility>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

using Choice = std::pair<QStringView, QStringView>;

// The value paired with key, or fallback.
QString pick(const QString &key, std::initializer_list<Choice> choices, QStringView fallback)
{
    // The comparison is exact and case-sensitive: "Log" does not match "log" and gets the
    // fallback.
    for (const auto &[from, to] : choices) {
        if (key == from) {
            return to.toString();
        }
    }
    return fallback.toString();
}

} // namespace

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
    // The division is done in double to keep the fraction: 1536 bytes give "1.5 KB", where integer
    // division would give 1.
    return QString::number(static_cast<double>(bytes) / kilo, 'f', 1) + u" KB"_s;
}

QString artifactKindLabel(const QString &category)
{
    return pick(category,
                {{u"report", u"Report"},
                 {u"log", u"Log"},
                 {u"data", u"Dataset"},
                 {u"document", u"Document"}},
                u"File");
}

QString artifactSourceLabel(const QString &section)
{
    return pick(section,
                {{u"root", u"Workspace root"}, {u"memory", u"./memory"}, {u"logs", u"./logs"}},
                u"./files");
}

QString artifactIconName(const QString &category)
{
    return pick(category,
                {{u"report", u"article"},
                 {u"log", u"receipt"},
                 {u"data", u"table_chart"},
                 {u"document", u"description"}},
                u"insert_drive_file");
}

QString artifactMetaLine(const AgentWorkspaceEntry &entry)
{
    // A "log" entry in section "logs" with 2048 bytes starts "Log  |  ./logs  |  2.0 KB", followed
    // by its time.
    return QStringList{artifactKindLabel(entry.category), artifactSourceLabel(entry.section),
                       fileSizeText(entry.sizeBytes), paneTimeText(entry.modifiedAt)}
        .join(u"  |  "_s);
}

bool artifactPassesFilter(const AgentWorkspaceEntry &entry, const QString &filter)
{
    // The filter is not checked against a list of known names, so an unknown one passes only
    // entries with exactly that category.
    return filter == u"all"_s || entry.category == filter;
}

} // namespace tovrin
