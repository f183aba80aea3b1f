#include "services/a2a/activity_log_reader.h"

#include "models/exceptions.h"
#include "models/json_support.h"
#include "models/timestamp.h"

#include <algorithm>
#include <array>
#include <simdjson.h>
#include <string_view>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// The keys of an activity event and the JSON type each may hold besides null.
enum class Expect { Text, Time, Object };

struct KeyRule
{
    std::string_view name;
    Expect expect;
    bool required;
};

constexpr std::array<KeyRule, 12> kRules{{
    {"id", Expect::Text, true},
    {"agentId", Expect::Text, false},
    {"type", Expect::Text, false},
    {"createdAt", Expect::Time, true},
    {"summary", Expect::Text, false},
    {"agent2AgentItemId", Expect::Text, false},
    {"workId", Expect::Text, false},
    {"runId", Expect::Text, false},
    {"chainId", Expect::Text, false},
    {"sourceAgentId", Expect::Text, false},
    {"recipientAgentId", Expect::Text, false},
    {"metadata", Expect::Object, false},
}};

enum class Verdict { Readable, Skipped, Undecided };

struct Checked
{
    Verdict verdict = Verdict::Skipped;
    qint64 createdMicros = 0;
};

// Checks a line against the rules of ActivityEvent::fromJson without building the event. A line
// the fast parser cannot parse is left undecided, so the reference decoder judges it (numbers
// beyond its range, nesting beyond its depth, a byte order mark).
Checked check(simdjson::dom::parser &parser, QByteArrayView line)
{
    simdjson::dom::element document;
    if (parser.parse(line.data(), std::size_t(line.size())).get(document) != simdjson::SUCCESS) {
        return {Verdict::Undecided};
    }
    simdjson::dom::object object;
    if (document.get_object().get(object) != simdjson::SUCCESS) {
        return {Verdict::Skipped};
    }
    // As the reference decoder, a key given twice counts with its last value.
    std::array<std::optional<simdjson::dom::element>, kRules.size()> values;
    for (const simdjson::dom::key_value_pair field : object) {
        for (std::size_t i = 0; i < kRules.size(); ++i) {
            if (field.key == kRules[i].name) {
                values[i] = field.value;
                break;
            }
        }
    }
    Checked checked{Verdict::Readable};
    for (std::size_t i = 0; i < kRules.size(); ++i) {
        const KeyRule &rule = kRules[i];
        if (!values[i] || values[i]->is_null()) {
            if (rule.required) {
                return {Verdict::Skipped};
            }
            continue;
        }
        const simdjson::dom::element &value = *values[i];
        switch (rule.expect) {
        case Expect::Text:
            if (!value.is_string()) {
                return {Verdict::Skipped};
            }
            break;
        case Expect::Object:
            if (!value.is_object()) {
                return {Verdict::Skipped};
            }
            break;
        case Expect::Time: {
            std::string_view text;
            if (value.get_string().get(text) != simdjson::SUCCESS) {
                return {Verdict::Skipped};
            }
            const std::optional<Timestamp> time =
                Timestamp::tryParse(QString::fromUtf8(text.data(), qsizetype(text.size())));
            if (!time) {
                return {Verdict::Skipped};
            }
            checked.createdMicros = time->microsSinceEpoch();
            break;
        }
        }
    }
    return checked;
}

// One trimmed line decoded in full, as the reference reading does: none when it is skipped.
std::optional<ActivityEvent> readLine(QByteArrayView line)
{
    const std::optional<Json> value = tryParseJson(line.toByteArray());
    if (!value || !value->is_object()) {
        return std::nullopt;
    }
    try {
        return ActivityEvent::fromJson(*value);
    } catch (const FormatException &) {
        // A line of the wrong shape is left out of the listing without a message.
        return std::nullopt;
    }
}

struct Candidate
{
    qint64 createdMicros;
    qsizetype position;
    QByteArrayView line;
};

template <typename Visit> void forEachLine(const QByteArray &log, Visit visit)
{
    qsizetype start = 0;
    while (start < log.size()) {
        qsizetype end = log.indexOf('\n', start);
        if (end < 0) {
            end = log.size();
        }
        const QByteArrayView line = QByteArrayView(log).sliced(start, end - start).trimmed();
        start = end + 1;
        if (!line.isEmpty()) {
            visit(line);
        }
    }
}

} // namespace

std::vector<ActivityEvent> ActivityLogReader::newestEvents(const QByteArray &log, std::size_t limit)
{
    simdjson::dom::parser parser;
    std::vector<Candidate> candidates;
    qsizetype position = 0;
    forEachLine(log, [&](QByteArrayView line) {
        const Checked checked = check(parser, line);
        if (checked.verdict == Verdict::Readable) {
            candidates.push_back({checked.createdMicros, position, line});
        } else if (checked.verdict == Verdict::Undecided) {
            if (const std::optional<ActivityEvent> event = readLine(line)) {
                candidates.push_back({event->createdAt.microsSinceEpoch(), position, line});
            }
        }
        ++position;
    });
    std::sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
        return a.createdMicros != b.createdMicros ? a.createdMicros > b.createdMicros
                                                  : a.position < b.position;
    });

    // Only the lines returned are decoded in full. Should the check have passed a line that the
    // full reading refuses, that line is left out and the next one takes its place.
    std::vector<ActivityEvent> events;
    for (const Candidate &candidate : candidates) {
        if (events.size() >= limit) {
            break;
        }
        if (std::optional<ActivityEvent> event = readLine(candidate.line)) {
            events.push_back(std::move(*event));
        }
    }
    return events;
}

} // namespace tovrin
