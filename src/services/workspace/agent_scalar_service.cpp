/*
 * Keeps one JSON definition file per scalar and pushes published values into the pages that
 * subscribe to them. defineScalar must come first, since publishScalar refuses a name without a
 * file. Publishing stores the value, formats it as display text and sets it on the subscribed
 * pages through AgentPageService::applyScalarBind. notifyPageOpened repeats that last step from
 * the stored values for a single page, so a page can catch up later.
 */
#include "services/workspace/agent_scalar_service.h"

#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/singletons.h"
#include "models/timestamp.h"
#include "services/agents/agent_files_service.h"
#include "services/config/app_paths.h"
#include "services/instance_holder.h"
#include "services/workspace/agent_page_service.h"
#include "services/workspace/agent_workspace_service.h"
#include "services/workspace/data_name_rule.h"

#include <QDir>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

Q_LOGGING_CATEGORY(lcScalars, "tovrin.workspace")

QString checkedScalarName(const QString &name)
{
    return DataNameRule::checked(name, u"Scalar name"_s);
}

QString scalarsFolder(const QString &agentId)
{
    return AgentWorkspaceService(AppPaths::instance()).agentDataScalarsPath(agentId);
}

// Expects a name that has already passed checkedScalarName; the callers here check it first.
QString scalarPath(const QString &agentId, const QString &name)
{
    return AgentWorkspaceService(AppPaths::instance()).agentScalarPath(agentId, name);
}

// The definition stored at path before it is rewritten, or an empty one. A file that is not a
// JSON object is kept aside (and logged) first, so that the rewrite loses nothing of it.
Json definitionBeforeRewrite(const QString &path)
{
    if (std::optional<Json> json = FileIo::readJsonObject(path)) {
        return std::move(*json);
    }
    if (FileIo::isFile(path)) {
        const QString copyPath = FileIo::keepCorruptCopy(path, FileIo::readBytes(path));
        qCWarning(lcScalars).noquote()
            << u"Kept unreadable scalar definition %1 as %2"_s.arg(path, copyPath);
    }
    return Json::object();
}

// The value stored under key, or null when absent.
Json valueOrNull(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it == object.end() ? Json(nullptr) : *it;
}

// A missing or null entry becomes an empty array. A value of another type is passed on as it is,
// so readers still have to check that it is an array.
Json subscriptionsOf(const Json &object)
{
    const auto it = object.find("subscribed_pages");
    return it == object.end() || it->is_null() ? Json::array() : *it;
}

// Digits in groups of three from the right, with "," between groups.
QString grouped(const QString &digits)
{
    QString out;
    out.reserve(digits.size() + digits.size() / 3);
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the number of digits left is a multiple of 3. For "1234567"
        // that is at i = 1 with 6 left and at i = 4 with 3 left, giving "1,234,567".
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            out.append(u',');
        }
        out.append(digits[i]);
    }
    return out;
}

// Separates the sign, the whole part and the fraction, groups the whole part alone and joins them
// again, so that -1234567.5 is shown as "-1,234,567.5".
QString formatNumber(const Json &number)
{
    bool negative = false;
    QString text;
    // This test must come before is_number_integer, which is true for unsigned numbers as well; a
    // value above the signed range would not fit in the qint64 read there.
    if (number.is_number_unsigned()) {
        text = QString::number(number.get<quint64>());
    } else if (number.is_number_integer()) {
        const qint64 value = number.get<qint64>();
        // The sign is kept apart and the magnitude is computed in unsigned arithmetic, which
        // wraps: for -5, quint64(value) is 2^64 - 5, and 0 minus that gives 5.
        negative = value < 0;
        // The magnitude of the smallest integer does not fit in a signed one.
        text = QString::number(negative ? quint64(0) - quint64(value) : quint64(value));
    } else {
        const double value = number.get<double>();
        // Infinity and NaN have no digits to group.
        if (!std::isfinite(value)) {
            return textForm(value);
        }
        // The sign has to go before grouping, as grouped would count it as a digit and turn "-123"
        // into "-,123".
        text = textForm(std::abs(value));
        if (text.contains(u'e')) {
            // Exponent form ("1e+21", "1e-7") has no digits to group: shown as it is.
            return textForm(value);
        }
        // Negative zero is not below 0, so it is shown without a sign.
        negative = value < 0;
    }
    const qsizetype point = text.indexOf(u'.');
    QString result = negative ? u"-"_s : QString();
    result += grouped(point < 0 ? text : text.left(point));
    if (point >= 0) {
        result += text.mid(point);
    }
    return result;
}

} // namespace

AgentScalarService &AgentScalarService::instance()
{
    auto &instance = instanceHolder<AgentScalarService>();
    if (!instance) {
        // Both are asked for on every publish, so they must outlive this one.
        AppPaths::instance();
        AgentPageService::instance();
        instance.reset(new AgentScalarService);
        Singletons::registerReset(&AgentScalarService::resetInstance);
    }
    return *instance;
}

void AgentScalarService::resetInstance()
{
    instanceHolder<AgentScalarService>().reset();
}

QCoro::Task<QList<AgentScalar>> AgentScalarService::listScalars(QString agentId)
{
    const QString folder = scalarsFolder(agentId);
    QList<AgentScalar> scalars;
    for (const QString &fileName : FileIo::listFilesEndingWith(folder, u".json"_s)) {
        const std::optional<Json> json = FileIo::readJsonObject(QDir(folder).filePath(fileName));
        if (json) {
            // 5 is the length of ".json", so the second argument is the scalar's name taken from
            // its file. A file that doesn't hold a JSON object is left out of the list.
            scalars.append(AgentScalar::fromJson(*json, fileName.left(fileName.size() - 5)));
        }
    }
    std::sort(scalars.begin(), scalars.end(),
              [](const AgentScalar &a, const AgentScalar &b) { return a.name < b.name; });
    co_return scalars;
}

// Defining a scalar again changes its description and carries over the value, its times, its
// publisher and the subscriptions. A first definition gets null for those fields and an empty
// subscription list.
QCoro::Task<> AgentScalarService::defineScalar(QString agentId, QString name, QString description)
{
    const QString scalar = checkedScalarName(name);
    FileIo::ensureDirectory(scalarsFolder(agentId));
    const QString path = scalarPath(agentId, scalar);
    const Json old = definitionBeforeRewrite(path);

    Json updated = Json::object();
    updated["description"] = description;
    for (const char *key : {"value", "as_of", "published_by", "recorded_at"}) {
        updated[key] = valueOrNull(old, key);
    }
    updated["subscribed_pages"] = subscriptionsOf(old);
    // Defining a scalar again with the same description normally gives the same text, and then the
    // file isn't rewritten.
    FileIo::writeTextIfChanged(path, dumpCompact(updated));
    co_return;
}

// The name, the type of the value and the existence of the scalar are checked before anything is
// written, so a refused publish leaves the definition and the pages as they were. The returned
// list holds one warning for each subscription that could not be applied.
QCoro::Task<QStringList> AgentScalarService::publishScalar(QString agentId, QString name,
                                                           Json value, std::optional<QString> asOf)
{
    const QString scalar = checkedScalarName(name);
    if (value.is_object() || value.is_array()) {
        throw Exception(u"Scalar \""_s + scalar
                        + u"\" rejected: value must be a plain number, string, or boolean, not an "
                          u"object or array."_s);
    }
    const QString path = scalarPath(agentId, scalar);
    if (!FileIo::isFile(path)) {
        throw Exception(u"Scalar \""_s + scalar
                        + u"\" is not defined. Ask the user to define it first via Planner scalar "
                          u"mode."_s);
    }
    const Json old = definitionBeforeRewrite(path);

    // Read once, so that as_of and recorded_at are equal when the caller gives no time of its own.
    const QString now = Timestamp::nowUtc().toUtcMillisIso8601();
    QString asOfText = now;
    // A missing, blank or unparsable time leaves asOfText at the current time.
    if (asOf && !asOf->trimmed().isEmpty()) {
        if (const auto time = Timestamp::tryParse(asOf->trimmed())) {
            asOfText = time->toUtcMillisIso8601();
        }
    }

    Json updated = Json::object();
    updated["description"] = valueOrNull(old, "description");
    updated["value"] = value;
    updated["as_of"] = asOfText;
    updated["published_by"] = agentId;
    updated["recorded_at"] = now;
    updated["subscribed_pages"] = subscriptionsOf(old);
    // The value is stored before the first page is touched. If a page write then fails, the
    // definition already holds the new value, and notifyPageOpened can still bring the page up to
    // date.
    FileIo::writeTextAtomic(path, dumpCompact(updated));

    QStringList warnings;
    // This refers into updated, which lives in the coroutine frame and so survives the co_await
    // below. Don't change updated while the loop runs, or the reference and the iteration may
    // become invalid.
    const Json &subscriptions = updated["subscribed_pages"];
    if (!subscriptions.is_array() || subscriptions.empty()) {
        co_return warnings;
    }
    const QString display = formatDisplayValue(value);
    for (const Json &element : subscriptions) {
        const std::optional<ScalarPageSubscription> subscription =
            ScalarPageSubscription::fromJson(element);
        // An entry that can't be read as a subscription is passed over without a warning.
        if (!subscription) {
            continue;
        }
        // A refused bind adds a warning and the loop goes on, so one outdated subscription doesn't
        // keep the others from being updated.
        const bool applied = co_await AgentPageService::instance().applyScalarBind(
            agentId, subscription->page, subscription->bindKey, display);
        if (!applied) {
            warnings.append(u"Page \""_s + subscription->page
                            + u"\" no longer declares data-bind key \""_s + subscription->bindKey
                            + u"\" — subscription entry for scalar \""_s + scalar
                            + u"\" was skipped."_s);
        }
    }
    co_return warnings;
}

QCoro::Task<> AgentScalarService::notifyPageOpened(QString agentId, QString pageName)
{
    const QList<AgentScalar> scalars = co_await listScalars(agentId);
    for (const AgentScalar &scalar : scalars) {
        // A scalar that is defined but has no published value holds null. Applying it would
        // overwrite the page's present value with empty text.
        if (scalar.value.is_null()) {
            continue;
        }
        const QString display = formatDisplayValue(scalar.value);
        // The search goes on after a match, because one page may show the same scalar under
        // several keys.
        for (const ScalarPageSubscription &subscription : scalar.subscribedPages) {
            if (subscription.page != pageName) {
                continue;
            }
            // A page that no longer declares the key is left alone; nothing to report here.
            co_await AgentPageService::instance().applyScalarBind(agentId, pageName,
                                                                  subscription.bindKey, display);
        }
    }
}

// Moves the definition file alone; text already set in pages stays there. A scalar without a file
// is not an error, but a bad name still fails in checkedScalarName.
QCoro::Task<> AgentScalarService::deleteScalar(QString agentId, QString name)
{
    const QString path = scalarPath(agentId, checkedScalarName(name));
    if (FileIo::exists(path)) {
        co_await AgentFilesService::movePathToRecycleBin(path);
    }
}

QCoro::Task<bool> AgentScalarService::hasAnyScalars(QString agentId)
{
    // Goes by file names without reading them, so a damaged definition counts here although
    // listScalars leaves it out.
    co_return !FileIo::listFilesEndingWith(scalarsFolder(agentId), u".json"_s).isEmpty();
}

// Grouping depends on the JSON type: the number 1234 becomes "1,234", while a string or boolean
// goes to textForm and gets no commas here. Null gives an empty string.
QString AgentScalarService::formatDisplayValue(const Json &value)
{
    if (value.is_number()) {
        return formatNumber(value);
    }
    if (value.is_null()) {
        return QString();
    }
    return textForm(value);
}

} // namespace tovrin
