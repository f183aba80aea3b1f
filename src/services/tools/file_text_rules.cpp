/*
 * Path checks work on the string alone and never touch the disk. isTextFile feeds the extension of
 * the base name into a fixed lower-case set, and the refusal message rests on the same test, so
 * the two cannot disagree.
 */
#include "services/tools/file_text_rules.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

const QSet<QString> &textExtensions()
{
    static const QSet<QString> extensions = {
        u".txt"_s, u".md"_s,   u".markdown"_s, u".json"_s, u".csv"_s,  u".tsv"_s, u".yaml"_s,
        u".yml"_s, u".toml"_s, u".xml"_s,      u".html"_s, u".css"_s,  u".js"_s,  u".ts"_s,
        u".py"_s,  u".java"_s, u".log"_s,      u".ps1"_s,  u".sh"_s,   u".bat"_s, u".cmd"_s,
        u".ini"_s, u".env"_s,  u".sql"_s,      u".cfg"_s,  u".conf"_s, u".cpp"_s,
    };
    return extensions;
}

} // namespace

QString FileTextRules::getBaseName(const QString &path)
{
    // Without a separator both searches give -1, so mid(0) returns the whole path.
    const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(slash + 1);
}

QString FileTextRules::extension(const QString &path)
{
    const QString name = getBaseName(path);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot).toLower();
}

bool FileTextRules::isTextFile(const QString &path)
{
    return textExtensions().contains(extension(path));
}

std::optional<QString> FileTextRules::unsupportedTextPathMessage(const QString &path)
{
    if (isTextFile(path)) {
        return std::nullopt;
    }
    return u"Error: File type is not supported for text updates at '%1'."_s.arg(path);
}

bool FileTextRules::isAgentWorkflowPath(const QString &path)
{
    const QString normalized = path.toLower().replace(u'\\', u'/');
    // The slash in the suffix keeps "my_agent_workflow.md" from counting.
    return normalized == u"agent_workflow.md"_s || normalized.endsWith(u"/agent_workflow.md"_s);
}

QStringList FileTextRules::splitLines(const QString &text)
{
    QString normalized = text;
    normalized.replace(u"\r\n"_s, u"\n"_s);
    QStringList lines = normalized.split(u'\n');
    // "a\r\nb\n" splits into "a", "b" and "", and the last is dropped. The size test keeps the
    // single empty line of an empty text.
    if (lines.size() > 1 && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

} // namespace tovrin
