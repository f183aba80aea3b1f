/*
 * Finds the prompt text of the incoming work that a run serves, and separately decides whether a
 * text names a given path. The first part tries the item named by the execution context, then the
 * work recorded for the run id. The second folds text and path alike, then accepts an occurrence
 * only when the characters around it delimit it.
 */
#include "services/tools/incoming_work_path_check.h"

#include "models/a2a/agent_run_trigger.h"
#include "models/ecma_text.h"
#include "platform/local_path_rules.h"
#include "platform/path_style.h"

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

bool isQuoteOrBacktick(QChar c)
{
    return c == u'"' || c == u'\'' || c == u'`' || c == QChar(0x2018) || c == QChar(0x2019)
           || c == QChar(0x201C) || c == QChar(0x201D);
}

bool isClosingBracket(QChar c)
{
    return c == u')' || c == u']' || c == u'}' || c == u'>';
}

bool isBracket(QChar c)
{
    return isClosingBracket(c) || c == u'(' || c == u'[' || c == u'{' || c == u'<';
}

bool startsPath(const QString &text, qsizetype at)
{
    if (at == 0) {
        return true;
    }
    // Closing brackets count here too, so a path directly after ">" is accepted.
    const QChar before = text.at(at - 1);
    return before.isSpace() || isQuoteOrBacktick(before) || isBracket(before);
}

bool endsPath(const QString &text, qsizetype end)
{
    if (end == text.size()) {
        return true;
    }
    const QChar after = text.at(end);
    if (after.isSpace() || isQuoteOrBacktick(after) || isClosingBracket(after)) {
        return true;
    }
    // Punctuation ends a path only before a space or the end of the text: "/a/b" is named in "see
    // /a/b." but not in "/a/b.txt".
    if (QStringView(u".,;:!?").contains(after)) {
        return end + 1 == text.size() || text.at(end + 1).isSpace();
    }
    return false;
}

// One character as the rules compare it; one character in, one out, so positions in the folded
// text are positions in the text.
QChar folded(QChar c, bool windows)
{
    if (!windows) {
        return c;
    }
    return c == u'/' ? u'\\' : c.toLower();
}

QString foldedText(const QString &text, bool windows)
{
    QString result = text;
    for (QChar &c : result) {
        c = folded(c, windows);
    }
    return result;
}

} // namespace

IncomingWorkPathCheck::IncomingWorkPathCheck(AppPaths &paths)
    : m_work(paths)
{
}

QCoro::Task<std::optional<QString>>
IncomingWorkPathCheck::incomingTaskText(QString agentId, QString executionId,
                                        std::optional<SendMessageExecutionContext> context)
{
    std::optional<Agent2AgentItem> item;
    std::optional<WorkPayload> payload;
    const QString contextItemId =
        context ? EcmaText::trimmed(context->agent2AgentItemId.value_or(QString())) : QString();
    // A context without a run id is taken as belonging to this run; one with another run's id is
    // ignored.
    const bool contextOfThisRun = context && (!context->runId || *context->runId == executionId);
    if (!contextItemId.isEmpty() && contextOfThisRun) {
        item = co_await m_agent2Agent.getAgent2AgentItem(agentId, contextItemId);
        if (item) {
            payload = co_await m_work.getWorkForItem(agentId, contextItemId);
        }
    }
    // The fallback depends on the item alone: an item found above without its payload leads to no
    // text, not to a second lookup.
    if (!item) {
        std::optional<IncomingWorkSummary> served =
            co_await m_agent2Agent.findIncomingWorkByTriggeredRunId(agentId, executionId);
        if (served) {
            item = std::move(served->item);
            payload = std::move(served->payload);
        }
    }
    if (!item || !payload) {
        co_return std::nullopt;
    }
    const AgentRunTrigger trigger = co_await m_work.buildIncomingWorkTrigger(*item, *payload);
    co_return trigger.promptContext.text;
}

bool IncomingWorkPathCheck::namesPath(const QString &text, const QString &path,
                                      const platform::LocalPathRules &rules)
{
    const bool windows = rules.isWindows();
    const QString wanted = foldedText(EcmaText::trimmed(path), windows);
    // An empty needle would be found at every position, so a blank path is refused first.
    if (wanted.isEmpty()) {
        return false;
    }
    const QString haystack = foldedText(text, windows);
    // A rejected occurrence does not end the search: for "/a/b" in "/a/b.txt and /a/b", position 0
    // fails on the "." and position 13 succeeds.
    for (qsizetype at = haystack.indexOf(wanted); at >= 0; at = haystack.indexOf(wanted, at + 1)) {
        if (startsPath(text, at) && endsPath(text, at + wanted.size())) {
            return true;
        }
    }
    return false;
}

bool IncomingWorkPathCheck::namesPath(const QString &text, const QString &path)
{
    return namesPath(text, path, platform::PathStyle::localPathRules());
}

} // namespace tovrin
