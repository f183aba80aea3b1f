/*
 * Turns the object a model wrote into a static HTML report, or throws with the reason it is
 * refused. normalize settles the texts first, then checks the raw HTML, reduces it to style blocks
 * plus body content, cuts that to its limit and checks the result again with meta tags refused
 * too. Each cut it makes to those parts can add to one list of notices, which ends up ahead of the
 * notices the object brought along. toJson and fromJson carry the finished report to and from its
 * stored form without repeating these checks.
 */
#include "models/html_report_message.h"

#include "models/exceptions.h"
#include "models/report_message_support.h"

#include <QRegularExpression>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

using Support = ReportMessageSupport;

// The notice texts in normalize spell out this number and kHtmlLimit as digits, so a new limit
// needs a new text as well.
constexpr qsizetype kSummaryLimit = 500;
constexpr qsizetype kHtmlLimit = 50000;
constexpr qsizetype kSourceCount = 10;
constexpr qsizetype kSourceUriLimit = 1000;
constexpr qsizetype kSourceDescriptionLimit = 300;
constexpr qsizetype kSourceKindLimit = 40;

// Used twice: for input without HTML, and for input of which nothing is left once the scaffolding
// is stripped.
const auto kEmptyHtml = u"HTML report requires non-empty html."_s;

// Matches opening and closing tags, with spaces allowed after the bracket and around the slash.
// The closing word boundary keeps a longer name from matching: "<form>" and "</ form>" match,
// "<formula>" does not. A meta tag is tolerated only while scaffolding is, because
// normalizeFragment takes it out.
QString executableTagPattern(bool allowScaffolding)
{
    QStringList tags = {u"script"_s,        u"iframe"_s, u"form"_s,   u"input"_s,  u"button"_s,
                        u"textarea"_s,      u"select"_s, u"option"_s, u"object"_s, u"embed"_s,
                        u"applet"_s,        u"link"_s,   u"base"_s,   u"frame"_s,  u"frameset"_s,
                        u"foreignobject"_s, u"video"_s,  u"audio"_s,  u"canvas"_s};
    if (!allowScaffolding) {
        tags.append(u"meta"_s);
    }
    return uR"(<\s*/?\s*()"_s + tags.join(u'|') + uR"()\b)"_s;
}

// Refuses anything that could run code, load remote content or leave the report.
void checkStaticHtml(const QString &html, bool allowScaffolding)
{
    static const QRegularExpression withScaffolding = Support::pattern(executableTagPattern(true));
    static const QRegularExpression withoutScaffolding =
        Support::pattern(executableTagPattern(false));
    // The rules run in this order and the first match decides the message. They look at the raw
    // text, not at parsed elements, so visible prose counts too. An https link in href passes,
    // while the same address in src or poster counts as a remote asset; "url(" is refused whatever
    // it points to.
    static const std::pair<QRegularExpression, QString> rules[] = {
        {Support::pattern(uR"(<meta\b[^>]*\bhttp-equiv\s*=\s*["']?\s*refresh\b)"_s),
         u"HTML report contains unsupported document metadata."_s},
        // Browsers also read an attribute after "/" or straight after a quoted value.
        {Support::pattern(uR"([\s/"']on[a-z]+\s*=)"_s),
         u"HTML report contains event handler attributes."_s},
        {Support::pattern(
             uR"(\b(href|src|xlink:href|poster)\s*=\s*["']?\s*(javascript:|data:|vbscript:|file:))"_s),
         u"HTML report contains unsafe URL schemes."_s},
        {Support::pattern(uR"(\b(src|poster)\s*=\s*["']?\s*https?:)"_s),
         u"HTML report contains remote assets."_s},
        {Support::pattern(uR"((@import|url\s*\(|expression\s*\())"_s),
         u"HTML report contains unsafe CSS."_s},
    };

    const QRegularExpression &tags = allowScaffolding ? withScaffolding : withoutScaffolding;
    if (tags.match(html).hasMatch()) {
        throw FormatException(
            u"HTML report contains unsupported executable or embedded content."_s);
    }
    for (const auto &[rule, message] : rules) {
        if (rule.match(html).hasMatch()) {
            throw FormatException(message);
        }
    }
}

// Reduces a fragment or a whole document to its style blocks followed by its body content.
QString normalizeFragment(const QString &html)
{
    static const QRegularExpression style =
        Support::pattern(uR"(<style\b[^>]*>[\s\S]*?</style\s*>)"_s);
    static const QRegularExpression doctype = Support::pattern(uR"(<!doctype[^>]*>)"_s);
    static const QRegularExpression body =
        Support::pattern(uR"(<body\b[^>]*>([\s\S]*?)</body\s*>)"_s);
    static const QRegularExpression head =
        Support::pattern(uR"(<head\b[^>]*>[\s\S]*?</head\s*>)"_s);
    static const QRegularExpression htmlOpen = Support::pattern(uR"(<html\b[^>]*>)"_s);
    static const QRegularExpression htmlClose = Support::pattern(uR"(</html\s*>)"_s);
    static const QRegularExpression bodyOpen = Support::pattern(uR"(<body\b[^>]*>)"_s);
    static const QRegularExpression bodyClose = Support::pattern(uR"(</body\s*>)"_s);
    static const QRegularExpression title =
        Support::pattern(uR"(<title\b[^>]*>[\s\S]*?</title\s*>)"_s);
    static const QRegularExpression meta = Support::pattern(uR"(<meta\b[^>]*>)"_s);

    // Style blocks are collected from the whole input before anything is removed, since those in
    // the head would otherwise vanish with it. They are then removed from the text so that none
    // appears twice.
    QStringList parts;
    for (auto it = style.globalMatch(html); it.hasNext();) {
        parts.append(it.next().captured(0));
    }

    QString text = html;
    text.remove(doctype);
    text.remove(style);
    // With a complete body element only its content counts, and text outside it is dropped.
    // Otherwise the document tags are peeled off and the rest is kept, which is how a bare
    // fragment passes through. For example, "<head><style>s</style></head><body><p>Hi</p></body>"
    // becomes the style block, a line break and "<p>Hi</p>".
    const QRegularExpressionMatch bodyMatch = body.match(text);
    if (bodyMatch.hasMatch()) {
        text = bodyMatch.captured(1);
    } else {
        text.remove(head);
        text.remove(htmlOpen);
        text.remove(htmlClose);
        text.remove(bodyOpen);
        text.remove(bodyClose);
    }
    // Needed after both branches: body content has not had these removed yet, and a fragment may
    // hold a title or meta tag without any head.
    text.remove(head);
    text.remove(title);
    text.remove(meta);
    text = text.trimmed();

    if (!text.isEmpty()) {
        parts.append(text);
    }
    return parts.join(u'\n');
}

// Compares the scheme after trimming and lower-casing, so " JavaScript:x" is caught. Relative
// addresses and other schemes pass.
bool isUnsafeUri(const QString &uri)
{
    const QString lower = uri.trimmed().toLower();
    for (const QString &scheme : {u"javascript:"_s, u"data:"_s, u"vbscript:"_s, u"file:"_s}) {
        if (lower.startsWith(scheme)) {
            return true;
        }
    }
    return false;
}

// Builds new source objects from the known keys alone, so extra keys are not carried over. If two
// of the first ten elements are skipped, eight sources result, even when the list holds more.
std::vector<Json> normalizeSources(const Json &object)
{
    std::vector<Json> sources;
    const Json list = arrayOr(object, "sources");
    // Skipped elements still count towards the first ten.
    const qsizetype looked = std::min<qsizetype>(qsizetype(list.size()), kSourceCount);
    for (qsizetype i = 0; i < looked; ++i) {
        const Json &element = list[size_t(i)];
        if (!element.is_object()) {
            continue;
        }
        const QString title =
            Support::cut(Support::optionalText(element, "title"), Support::kTitleLimit);
        if (title.isEmpty()) {
            continue;
        }
        const QString uri = Support::cut(Support::optionalText(element, "uri"), kSourceUriLimit);
        // An unsafe address drops the whole source, whereas a missing one only leaves out "uri".
        if (!uri.isEmpty() && isUnsafeUri(uri)) {
            continue;
        }
        const QString description =
            Support::cut(Support::optionalText(element, "description"), kSourceDescriptionLimit);
        const QString kind = Support::cut(Support::optionalText(element, "kind"), kSourceKindLimit);

        Json source = Json::object();
        source["title"] = title;
        if (!uri.isEmpty()) {
            source["uri"] = uri;
        }
        if (!description.isEmpty()) {
            source["description"] = description;
        }
        if (!kind.isEmpty()) {
            source["kind"] = kind;
        }
        sources.push_back(std::move(source));
    }
    return sources;
}

} // namespace

// The steps depend on their order: the fallback text builds on the finished title and summary, and
// the notices are listed in the order the cuts were made.
HtmlReportMessage HtmlReportMessage::normalize(const Json &object)
{
    HtmlReportMessage report;
    std::vector<Json> cutNotices;

    report.title = Support::normalizeTitle(object, u"HTML Report"_s, cutNotices);
    report.summary =
        Support::limit(Support::optionalText(object, "summary"), kSummaryLimit, "summary_truncated",
                       "Summary limited to 500 characters.", cutNotices);
    const QString fallbackDefault = report.summary.isEmpty() ? report.title : report.summary;
    report.fallbackText = Support::normalizeFallbackText(object, fallbackDefault, cutNotices);

    const QString html = Support::optionalText(object, "html");
    if (html.isEmpty()) {
        throw FormatException(kEmptyHtml);
    }
    checkStaticHtml(html, true);
    const QString fragment = normalizeFragment(html);
    if (fragment.isEmpty()) {
        throw FormatException(kEmptyHtml);
    }
    // The limit applies to the reduced fragment, so a long head does not use it up. The second
    // check looks at what is really stored, because removing a piece can join the text around it
    // into a new tag: "<scr<title></title>ipt>" turns into "<script>".
    report.html = Support::limit(fragment, kHtmlLimit, "html_truncated",
                                 "HTML limited to 50000 characters.", cutNotices);
    // Scaffolding is gone by now, so any meta tag left over is refused as well.
    checkStaticHtml(report.html, false);

    report.sources = normalizeSources(object);
    report.notices = Support::withSuppliedNotices(std::move(cutNotices), object);
    return report;
}

// "html" is written even when empty, unlike the summary and the sources.
Json HtmlReportMessage::toJson() const
{
    Json json = Support::payloadHead(kType, title);
    if (!summary.isEmpty()) {
        json["summary"] = summary;
    }
    json["html"] = html;
    if (!sources.empty()) {
        json["sources"] = jsonArray(sources);
    }
    Support::finishPayload(json, notices, fallbackText);
    return json;
}

// A missing or null text becomes an empty string and source elements that are not objects are
// dropped, so callers cannot count on the HTML being present.
HtmlReportMessage HtmlReportMessage::fromJson(const Json &json)
{
    HtmlReportMessage report;
    report.title = textFormOf(json, "title");
    report.summary = textFormOf(json, "summary");
    report.html = textFormOf(json, "html");
    report.sources = objectElements(arrayOr(json, "sources"));
    report.notices = Support::notices(json);
    report.fallbackText = textFormOf(json, "fallbackText");
    return report;
}

} // namespace tovrin
