/*
 * Appends events to per-kind, per-section log files and reads them back, with the file work done
 * synchronously inside coroutines. Publishing and querying both start at eventLogFile, which
 * checks the names and picks the path, so a bad name fails before a file is touched. A query loads
 * the whole log and then keeps what matchesFilter accepts, which in turn compares values through
 * valuesEqual. Nothing is cached between calls.
 */
#include "services/workspace/knowledge_base_service.h"

#include "models/exceptions.h"
#include "models/file_io.h"
#include "models/singletons.h"
#include "models/timestamp.h"
#include "services/config/app_paths.h"
#include "services/instance_holder.h"
#include "services/workspace/data_name_rule.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

const QString kIncoming = u"incoming"_s;
const QString kCurated = u"curated"_s;
const std::string kPublishedBy = "published_by";
const std::string kPublishedAt = "published_at";

bool numbersEqual(const Json &a, const Json &b)
{
    // One float makes this a comparison of doubles, so 1 equals 1.0. Integer pairs go on to the
    // exact branches, because a double cannot hold every integer above 2^53.
    if (a.is_number_float() || b.is_number_float()) {
        return a.get<double>() == b.get<double>();
    }
    // Both integers: compare exactly, whichever of them does not fit the other's type.
    if (a.is_number_unsigned() && b.is_number_unsigned()) {
        return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    }
    if (a.is_number_unsigned() || b.is_number_unsigned()) {
        // The same number can arrive in both forms: the JSON parser stores a non-negative integer
        // as unsigned, while an int assigned in code is stored as signed.
        const Json &unsignedValue = a.is_number_unsigned() ? a : b;
        const Json &signedValue = a.is_number_unsigned() ? b : a;
        const std::int64_t s = signedValue.get<std::int64_t>();
        // The sign is tested before the cast, since -1 cast to 64 unsigned bits becomes
        // 18446744073709551615 and would equal that value.
        return s >= 0 && static_cast<std::uint64_t>(s) == unsignedValue.get<std::uint64_t>();
    }
    return a.get<std::int64_t>() == b.get<std::int64_t>();
}

// Equality of a filter value and an event value: strings by text, booleans by value, numbers by
// numeric value (1 equals 1.0), lists element by element, objects member by member whatever their
// key order. A string never equals a number or a boolean.
bool valuesEqual(const Json &filterValue, const Json &eventValue)
{
    // Numbers come before the type test because signed, unsigned and float values have different
    // type() results, so 1 and 1.0 would be refused there.
    if (filterValue.is_number() || eventValue.is_number()) {
        return filterValue.is_number() && eventValue.is_number()
               && numbersEqual(filterValue, eventValue);
    }
    if (filterValue.type() != eventValue.type()) {
        return false;
    }
    switch (filterValue.type()) {
    case Json::value_t::null:
        return true;
    case Json::value_t::boolean:
        return filterValue.get<bool>() == eventValue.get<bool>();
    case Json::value_t::string:
        return filterValue.get_ref<const std::string &>()
               == eventValue.get_ref<const std::string &>();
    case Json::value_t::array:
        if (filterValue.size() != eventValue.size()) {
            return false;
        }
        for (std::size_t i = 0; i < filterValue.size(); ++i) {
            if (!valuesEqual(filterValue[i], eventValue[i])) {
                return false;
            }
        }
        return true;
    case Json::value_t::object:
        if (filterValue.size() != eventValue.size()) {
            return false;
        }
        // Equal sizes and unique keys make one direction enough. A nested object must therefore
        // match as a whole: {"a":1} does not equal {"a":1,"b":2}, although matchesFilter ignores
        // extra fields at the top level.
        for (const auto &[key, value] : filterValue.items()) {
            const auto found = eventValue.find(key);
            if (found == eventValue.end() || !valuesEqual(value, *found)) {
                return false;
            }
        }
        return true;
    // Binary and discarded values end here and equal nothing, not even themselves.
    default:
        return false;
    }
}

} // namespace

KnowledgeBaseService &KnowledgeBaseService::instance()
{
    auto &instance = instanceHolder<KnowledgeBaseService>();
    if (!instance) {
        // The paths are created first, so they are reset after this service.
        AppPaths::instance();
        instance.reset(new KnowledgeBaseService);
        Singletons::registerReset(&KnowledgeBaseService::resetInstance);
    }
    return *instance;
}

void KnowledgeBaseService::resetInstance()
{
    instanceHolder<KnowledgeBaseService>().reset();
}

// Callers must use the returned name: it is trimmed, so "news" and " news " lead to the same log
// file.
QString KnowledgeBaseService::validateSection(const QString &section)
{
    return DataNameRule::checked(section, u"Knowledge base section"_s);
}

// The section is checked before the kind, so its error wins when both are bad. The kind is
// compared exactly, without trimming or case folding, so "Incoming" is refused.
QString KnowledgeBaseService::eventLogFile(const QString &kind, const QString &section)
{
    const QString name = validateSection(section);
    const AppPaths &paths = AppPaths::instance();
    if (kind == kIncoming) {
        return paths.kbIncomingEventLogPath(name);
    }
    if (kind == kCurated) {
        return paths.kbCuratedEventLogPath(name);
    }
    throw Exception(u"Knowledge base kind \"%1\" is invalid \u2014 use \"incoming\" or "
                    "\"curated\"."_s.arg(kind));
}

bool KnowledgeBaseService::matchesFilter(const Json &event, const Json &filter)
{
    for (const auto &[key, expected] : filter.items()) {
        const auto found = event.find(key);
        // A null in the filter means "absent or null": {"a":null} accepts {} and {"a":null} but
        // rejects {"a":0}.
        if (expected.is_null()) {
            if (found != event.end() && !found->is_null()) {
                return false;
            }
        } else if (found == event.end() || !valuesEqual(expected, *found)) {
            return false;
        }
    }
    return true;
}

// Nothing is awaited in the body, so the line has been appended, or the attempt has failed, when
// the call returns. An exception is kept in the task and reaches the caller when it awaits.
QCoro::Task<> KnowledgeBaseService::publishToKb(QString publisherAgentId, QString kind,
                                                QString section, Json event)
{
    const QString path = eventLogFile(kind, section);
    if (!event.is_object()) {
        throw ArgumentError(u"A knowledge base event must be a JSON object."_s);
    }
    Json line = Json::object();
    line[kPublishedBy] = publisherAgentId;
    line[kPublishedAt] = Timestamp::nowUtc().toUtcMillisIso8601();
    for (const auto &[key, value] : event.items()) {
        // Without this test an event with its own "published_by" would overwrite the publisher id
        // set above.
        if (key != kPublishedBy && key != kPublishedAt) {
            line[key] = value;
        }
    }
    FileIo::appendJsonLine(path, line);
    co_return;
}

QCoro::Task<std::vector<Json>> KnowledgeBaseService::queryKb(QString kind, QString section,
                                                             std::optional<Json> filter)
{
    const QString path = eventLogFile(kind, section);
    if (filter && !filter->is_null() && !filter->is_object()) {
        throw ArgumentError(u"A knowledge base filter must be a JSON object."_s);
    }
    std::vector<Json> events = FileIo::readJsonLines(path, FileIo::LineEnds::anyLineEnd);
    // A missing filter, a JSON null and an empty object all mean the whole log.
    if (!filter || filter->is_null() || filter->empty()) {
        co_return events;
    }
    std::vector<Json> matching;
    for (Json &event : events) {
        if (matchesFilter(event, *filter)) {
            matching.push_back(std::move(event));
        }
    }
    co_return matching;
}

} // namespace tovrin
