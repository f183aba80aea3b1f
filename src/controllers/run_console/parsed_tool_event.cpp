/*
 * Turns the plain text of a tool event into its call line and a classified detail block. Parsing
 * splits the text into lines, trims their ends and drops the blank ones, then searches that list
 * twice, once for the call and once for the start of the detail. The prefixes are matched
 * case-sensitively at the very start of a line, so an indented one does not count.
 */
#include "controllers/run_console/parsed_tool_event.h"

#include "models/ecma_text.h"

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

const QString kCallPrefix = u"Tool call: "_s;
const QString kStatusPrefix = u"Tool status: "_s;
const QString kResultPrefix = u"Tool result: "_s;
const QString kErrorPrefix = u"Tool error: "_s;

bool startsDetail(const QString &line)
{
    return line.startsWith(kStatusPrefix) || line.startsWith(kResultPrefix)
           || line.startsWith(kErrorPrefix);
}

// Only the first line of the block decides the kind: a block that opens with a status line and has
// an error line further down is still a status.
ToolEventDetailKind detailKindOf(const QString &detailText)
{
    if (detailText.startsWith(kErrorPrefix)) {
        return ToolEventDetailKind::error;
    }
    if (detailText.startsWith(kResultPrefix)) {
        return ToolEventDetailKind::result;
    }
    if (detailText.startsWith(kStatusPrefix)) {
        return ToolEventDetailKind::status;
    }
    return ToolEventDetailKind::none;
}

} // namespace

QStringList ParsedToolEvent::splitLines(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (c == u'\n' || c == u'\r') {
            lines.append(text.mid(start, i - start));
            // Skips the second half of "\r\n", which would otherwise add an empty line: "a\r\nb"
            // gives "a" and "b".
            if (c == u'\r' && i + 1 < size && text.at(i + 1) == u'\n') {
                ++i;
            }
            start = i + 1;
        }
    }
    // The rest after the last break is a line too, so an empty text gives one empty line and "a\n"
    // gives "a" and "".
    lines.append(text.mid(start));
    return lines;
}

std::optional<ParsedToolEvent> ParsedToolEvent::tryParse(const QString &text)
{
    QStringList lines;
    for (const QString &line : splitLines(text)) {
        QString trimmed = EcmaText::trimmedEnd(line);
        if (!trimmed.isEmpty()) {
            lines.append(std::move(trimmed));
        }
    }

    // The first call line wins; later ones do not start a new event.
    const auto call = std::find_if(lines.cbegin(), lines.cend(), [](const QString &line) {
        return line.startsWith(kCallPrefix);
    });
    if (call == lines.cend()) {
        return std::nullopt;
    }

    // The block is searched from the second line on, whatever line the call line was.
    QString detailText;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (startsDetail(lines.at(i))) {
            detailText = lines.mid(i).join(u'\n');
            break;
        }
    }

    ParsedToolEvent event;
    // The key is the whole call line, so events with identical call lines share it.
    event.groupKey = *call;
    event.callLine = *call;
    event.detailKind = detailKindOf(detailText);
    event.detailText = std::move(detailText);
    return event;
}

} // namespace tovrin
