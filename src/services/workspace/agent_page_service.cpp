/*
 * Stores page data inside the HTML itself: regular expressions find the data element and the
 * declared keys, and changes splice new JSON into the text between the tags. Reads go through
 * readPage, which gives nothing for a bad name or a missing file, and then through extractData,
 * which falls back to an empty object. The changing methods read the page, alter the data and
 * write the whole page back. No page is cached between calls, so the files are the one source of
 * state.
 */
#include "services/workspace/agent_page_service.h"

#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/singletons.h"
#include "platform/path_style.h"
#include "services/agents/agent_files_service.h"
#include "services/config/app_paths.h"
#include "services/instance_holder.h"
#include "services/workspace/agent_workspace_service.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;
using tovrin::platform::PathStyle;

namespace tovrin {

namespace {

// "<script", at least one character other than ">", id="__data__", the rest of the start tag,
// then the content up to the first "</script>".
const QRegularExpression &dataElementPattern()
{
    // The dot must match line breaks because the JSON may span several lines. Group 1 is the exact
    // range that replaceData swaps, so its position in the pattern matters.
    static const QRegularExpression pattern(uR"(<script[^>]+id="__data__"[^>]*>(.*?)</script>)"_s,
                                            QRegularExpression::CaseInsensitiveOption
                                                | QRegularExpression::DotMatchesEverythingOption);
    return pattern;
}

// Looks for the opening part of the tag alone, without the content or the closing tag that
// dataElementPattern needs.
const QRegularExpression &dataScriptTagPattern()
{
    static const QRegularExpression pattern(uR"(<script[^>]+id="__data__")"_s,
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// A start tag declaring a data-bind key (group 1).
const QRegularExpression &dataBindPattern()
{
    static const QRegularExpression pattern(
        uR"(<[a-zA-Z][^<>]*data-bind=["']([^"']+)["'][^<>]*>)"_s,
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// Just the value "true", in either kind of quotes, marks a key as optional. With
// data-optional="false" or a bare data-optional the key stays required.
const QRegularExpression &optionalMarkPattern()
{
    static const QRegularExpression pattern(uR"(data-optional=("true"|'true'))"_s,
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// The keys a page declares, split so that a key is in one list or the other; both keep the order
// of first appearance in the page.
struct PageSchema
{
    QStringList required;
    QStringList optional;

    bool declares(const QString &key) const
    {
        return required.contains(key) || optional.contains(key);
    }
};

// One unmarked tag is enough to make a key required. If "total" is bound twice and one of the tags
// carries data-optional="true", it still ends up in required.
PageSchema extractSchema(const QString &html)
{
    // Every key in order of first appearance, and whether some tag declares it unmarked.
    QStringList keys;
    QSet<QString> requiredKeys;
    auto matches = dataBindPattern().globalMatch(html);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const QString key = match.captured(1);
        if (!keys.contains(key)) {
            keys.append(key);
        }
        // The mark is searched in this start tag's own text, so a mark on a neighbouring element
        // has no effect.
        if (!optionalMarkPattern().match(match.capturedView(0)).hasMatch()) {
            requiredKeys.insert(key);
        }
    }
    PageSchema schema;
    // The split waits until all tags are read, because a later tag can still turn a key seen as
    // optional into a required one.
    for (const QString &key : keys) {
        (requiredKeys.contains(key) ? schema.required : schema.optional).append(key);
    }
    return schema;
}

// The result is an object in all cases: a missing element, broken JSON and JSON of another type
// give an empty one. Callers rely on this when they set keys on the result without checking its
// type.
Json extractData(const QString &html)
{
    const QRegularExpressionMatch match = dataElementPattern().match(html);
    if (!match.hasMatch()) {
        return Json::object();
    }
    std::optional<Json> data = tryParseJson(match.capturedView(1).trimmed().toUtf8());
    if (!data || !data->is_object()) {
        return Json::object();
    }
    return std::move(*data);
}

bool hasDataScriptTag(const QString &html)
{
    return dataScriptTagPattern().match(html).hasMatch();
}

bool hasDataElement(const QString &html)
{
    return dataElementPattern().match(html).hasMatch();
}

// Cuts the page at the captured offsets instead of using a regular expression replacement, which
// would read backslashes in the JSON as group references. A page without a data element comes back
// unchanged, so a caller that must not lose data has to test for the element first.
QString replaceData(const QString &html, const Json &data)
{
    const QRegularExpressionMatch match = dataElementPattern().match(html);
    if (!match.hasMatch()) {
        return html;
    }
    // A "<" inside a value could end the element ("</script>") or open a comment; the escaped
    // form reads back as the same JSON.
    QString json = dumpCompact(data);
    // In JSON a "<" can stand only inside a string, so this replacement leaves the structure
    // alone.
    json.replace(u'<', u"\\u003c"_s);
    return html.left(match.capturedStart(1)) + json + html.mid(match.capturedEnd(1));
}

// A separator in the name would make the joined path point into another folder. readPage,
// writePage and deletePage test this before they use the path, as pagePath itself does not check.
bool namesNoPage(const QString &name)
{
    return name.contains(u'/') || name.contains(u'\\');
}

QString pagesFolder(const QString &agentId)
{
    return AgentWorkspaceService(AppPaths::instance()).agentPagesPath(agentId);
}

QString pagePath(const QString &agentId, const QString &name)
{
    return PathStyle::joinChild(pagesFolder(agentId), name + u".html"_s);
}

// The page's text; none when the page does not exist.
std::optional<QString> readPage(const QString &agentId, const QString &name)
{
    if (namesNoPage(name)) {
        return std::nullopt;
    }
    const QString path = pagePath(agentId, name);
    if (!FileIo::isFile(path)) {
        return std::nullopt;
    }
    return FileIo::readUtf8Strict(path);
}

QString joinedOrNone(const QStringList &keys)
{
    return keys.isEmpty() ? u"(none)"_s : keys.join(u", "_s);
}

} // namespace

AgentPageService &AgentPageService::instance()
{
    auto &instance = instanceHolder<AgentPageService>();
    if (!instance) {
        // Every operation reads the paths singleton, so it must outlive this one.
        AppPaths::instance();
        instance.reset(new AgentPageService);
        Singletons::registerReset(&AgentPageService::resetInstance);
    }
    return *instance;
}

void AgentPageService::resetInstance()
{
    instanceHolder<AgentPageService>().reset();
}

// The string parameters are taken by value here and in the other coroutines, so the coroutine
// frame owns them and they outlive a suspension.
QCoro::Task<QList<AgentPage>> AgentPageService::listPages(QString agentId)
{
    const QString folder = pagesFolder(agentId);
    QList<AgentPage> pages;
    for (const QString &fileName : FileIo::listFilesEndingWith(folder, u".html"_s)) {
        AgentPage page;
        // 5 is the length of ".html": "report.html" has 11 characters, and the first 6 give
        // "report".
        page.name = fileName.left(fileName.size() - 5);
        page.path = QDir(folder).filePath(fileName);
        try {
            page.data = extractData(FileIo::readUtf8Strict(page.path));
        } catch (const Exception &) {
            // An unreadable page is still listed, with empty data.
        }
        pages.append(std::move(page));
    }
    // Sorting by name differs from sorting by file name: "a" comes before "a-b", yet "a-b.html"
    // comes before "a.html" because "-" is lower than ".".
    std::sort(pages.begin(), pages.end(),
              [](const AgentPage &a, const AgentPage &b) { return a.name < b.name; });
    co_return pages;
}

QCoro::Task<std::optional<AgentPage>> AgentPageService::loadPage(QString agentId, QString name)
{
    const std::optional<QString> html = readPage(agentId, name);
    if (!html) {
        co_return std::nullopt;
    }
    co_return AgentPage{name, pagePath(agentId, name), extractData(*html)};
}

QCoro::Task<> AgentPageService::writePage(QString agentId, QString name, QString html)
{
    if (namesNoPage(name)) {
        throw Exception(u"Page name must not contain \"/\" or \"\\\": "_s + name);
    }
    FileIo::ensureDirectory(pagesFolder(agentId));
    if (const std::optional<QString> old = readPage(agentId, name)) {
        // A rewritten template keeps the published values.
        const Json data = extractData(*old);
        // The old object replaces the template's as a whole, not key by key: old {"a":1} and new
        // {"a":0,"b":2} leave {"a":1}. With no old data, the template's own data stays.
        if (!data.empty() && hasDataScriptTag(html)) {
            html = replaceData(html, data);
        }
    }
    FileIo::writeTextIfChanged(pagePath(agentId, name), html);
    co_return;
}

QCoro::Task<> AgentPageService::updateData(QString agentId, QString name, Json data)
{
    const std::optional<QString> html = readPage(agentId, name);
    if (!html) {
        throw Exception(u"Page \""_s + name
                        + u"\" does not exist. Ask the planner to create the page template "
                          u"first."_s);
    }
    // Input of another type is treated as empty, so on a page with required keys it is refused
    // below with the full list of what is missing.
    if (!data.is_object()) {
        data = Json::object();
    }
    const PageSchema schema = extractSchema(*html);
    // Both kinds of mismatch are collected before anything is thrown, so one message reports them
    // together. If the page requires "total" and the data holds "totl", the message lists "total"
    // as missing and "totl" as unknown.
    QStringList missing;
    for (const QString &key : schema.required) {
        if (!data.contains(key.toStdString())) {
            missing.append(key);
        }
    }
    QStringList undeclared;
    for (auto it = data.begin(); it != data.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        if (!schema.declares(key)) {
            undeclared.append(key);
        }
    }
    if (!missing.isEmpty() || !undeclared.isEmpty()) {
        QStringList lines{u"Page \""_s + name
                          + u"\" update rejected: data does not match the page schema."_s};
        if (!missing.isEmpty()) {
            lines.append(u"Missing required field(s): "_s + missing.join(u", "_s) + u"."_s);
        }
        if (!undeclared.isEmpty()) {
            lines.append(u"Unknown field(s) not in the page schema: "_s + undeclared.join(u", "_s)
                         + u"."_s);
        }
        lines.append(u"Required fields: "_s + joinedOrNone(schema.required) + u"."_s);
        lines.append(u"Optional fields: "_s + joinedOrNone(schema.optional) + u"."_s);
        lines.append(u"Supply exactly these required fields (plus any optional ones you have "
                     u"values for), then retry."_s);
        throw Exception(lines.join(u'\n'));
    }
    // Empty data gets this far only when the page requires no key. There is nothing to store, so
    // the page needs no data element either.
    if (data.empty()) {
        co_return;
    }
    // Without this test replaceData would return the page unchanged and the update would vanish
    // without an error.
    if (!hasDataElement(*html)) {
        throw Exception(u"Page \""_s + name
                        + u"\" has no data element (<script id=\"__data__\">); ask the planner "
                          u"to add one."_s);
    }
    // The merge goes one level deep: a supplied key replaces its whole old value, and an optional
    // key that was left out keeps the value it had.
    Json merged = extractData(*html);
    for (auto it = data.begin(); it != data.end(); ++it) {
        merged[it.key()] = it.value();
    }
    FileIo::writeTextIfChanged(pagePath(agentId, name), replaceData(*html, merged));
}

// Checks just this one key, so it works on a page whose other required keys have no data yet. The
// value is stored as a JSON string, already formatted by the caller.
QCoro::Task<bool> AgentPageService::applyScalarBind(QString agentId, QString name, QString bindKey,
                                                    QString text)
{
    const std::optional<QString> html = readPage(agentId, name);
    if (!html || !extractSchema(*html).declares(bindKey) || !hasDataElement(*html)) {
        co_return false;
    }
    Json data = extractData(*html);
    data[bindKey.toStdString()] = text;
    FileIo::writeTextIfChanged(pagePath(agentId, name), replaceData(*html, data));
    co_return true;
}

QCoro::Task<> AgentPageService::deletePage(QString agentId, QString name)
{
    // Such a name can't belong to a page, so there is nothing to delete; unlike writePage, this is
    // not an error.
    if (namesNoPage(name)) {
        co_return;
    }
    const QString path = pagePath(agentId, name);
    if (FileIo::isFile(path)) {
        co_await AgentFilesService::movePathToRecycleBin(path);
    }
}

QCoro::Task<bool> AgentPageService::hasAnyPages(QString agentId)
{
    co_return !FileIo::listFilesEndingWith(pagesFolder(agentId), u".html"_s).isEmpty();
}

} // namespace tovrin
