#include "controllers/run_console/tool_event_grouping.h"

#include "models/json_support.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

const QString kCallPrefix = u"Tool call: "_s;

// Arguments nested deeper than this are left as written: laying them out would take a stack
// frame per level, and no tool takes such arguments.
constexpr int kMaxArgumentDepth = 64;

// How deep arrays and objects nest in JSON text, counted outside strings.
int nestingDepth(QStringView text)
{
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (inString) {
            if (c == u'\\') {
                ++i;
            } else if (c == u'"') {
                inString = false;
            }
        } else if (c == u'"') {
            inString = true;
        } else if (c == u'{' || c == u'[') {
            deepest = std::max(deepest, ++depth);
        } else if (c == u'}' || c == u']') {
            --depth;
        }
    }
    return deepest;
}

// Lays a call's arguments out one member per line when they carry multi-line text; any call
// line that does not qualify comes back unchanged.
QString prettifyCallLine(const QString &callLine)
{
    if (!callLine.startsWith(kCallPrefix)) {
        return callLine;
    }
    const QStringView rest = QStringView(callLine).mid(kCallPrefix.size());
    const qsizetype open = rest.indexOf(u'(');
    if (open < 0 || !rest.endsWith(u')') || rest.size() - 1 <= open) {
        return callLine;
    }
    const QStringView arguments = rest.mid(open + 1, rest.size() - open - 2);
    if (!arguments.contains(u"\\n"_s) || nestingDepth(arguments) > kMaxArgumentDepth) {
        return callLine;
    }
    const std::optional<Json> decoded = tryParseJson(arguments.toUtf8());
    if (!decoded || !decoded->is_object()) {
        return callLine;
    }

    QStringList lines{kCallPrefix + rest.left(open).toString()};
    for (auto it = decoded->begin(); it != decoded->end(); ++it) {
        // Strings bare, null as nothing, numbers and booleans in their text form, objects as
        // {name: value, ...} and arrays as [value, ...].
        const QString text = textForm(it.value(), QString());
        if (text.trimmed().isEmpty()) {
            continue;
        }
        const QString name = QString::fromStdString(it.key());
        const QStringList valueLines = ParsedToolEvent::splitLines(text);
        if (valueLines.size() == 1) {
            lines.append(u"  "_s + name + u": "_s + text);
            continue;
        }
        lines.append(u"  "_s + name + u":"_s);
        for (const QString &line : valueLines) {
            lines.append(u"    "_s + line);
        }
    }
    return lines.size() == 1 ? callLine : lines.join(u'\n');
}

} // namespace

namespace detail {

ToolEventGroup::ToolEventGroup(const ParsedToolEvent &first)
    : m_key(first.groupKey)
    , m_callLine(first.callLine)
{
    add(first);
}

void ToolEventGroup::add(const ParsedToolEvent &event)
{
    switch (event.detailKind) {
    case ToolEventDetailKind::status:
        m_status = event;
        break;
    case ToolEventDetailKind::result:
        m_result = event;
        break;
    case ToolEventDetailKind::error:
        m_error = event;
        break;
    case ToolEventDetailKind::none:
        break;
    }
}

QString ToolEventGroup::mergedText() const
{
    const std::optional<ParsedToolEvent> &latest = m_error    ? m_error
                                                   : m_result ? m_result
                                                              : m_status;
    const QString callLine = prettifyCallLine(m_callLine);
    if (!latest || latest->detailText.isEmpty()) {
        return callLine;
    }
    return callLine + u'\n' + latest->detailText;
}

} // namespace detail

} // namespace tovrin
