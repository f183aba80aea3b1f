#include "services/llm/usage_log_reader.h"

#include "models/exceptions.h"
#include "models/token_usage.h"
#include "services/json_line_scan.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <simdjson.h>
#include <string_view>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// The last text read into a field; consecutive lines mostly repeat agent, run, provider and
// model, which then share one string instead of being decoded again.
struct RecentText
{
    std::string utf8;
    QString text;

    const QString &of(std::string_view value)
    {
        if (value != utf8 || text.isNull()) {
            utf8.assign(value);
            text = QString::fromUtf8(value.data(), qsizetype(value.size()));
        }
        return text;
    }
};

} // namespace

struct UsageLogReader::Parser
{
    simdjson::dom::parser dom;
    RecentText agentId;
    RecentText executionId;
    RecentText provider;
    RecentText model;
    // The creation time as text, reusing one buffer.
    QString createdAt;
};

namespace {

using simdjson::dom::element;

// The bytes read from a log file at a time: well within the processor's cache, and below the size
// from which the allocator maps memory of its own for the buffer.
constexpr qsizetype kReadBlock = 64 * 1024;
// The events reserved ahead at most, whatever the file's size says.
constexpr qint64 kMaxReservedEvents = 1000000;
using simdjson::dom::element_type;

// The keys of a usage event; a record's last value of each key counts, as with nlohmann.
enum Field {
    kId,
    kAgentId,
    kExecutionId,
    kCreatedAt,
    kProvider,
    kModel,
    kInputTokens,
    kOutputTokens,
    kCacheCreationInputTokens,
    kCacheReadInputTokens,
    kEstimatedCostUsd,
    kEstimatedInstructionsTokens,
    kEstimatedToolsTokens,
    kEstimatedConversationTokens,
    kFieldCount
};

constexpr std::array<std::string_view, kFieldCount> kKeys = {
    "id",
    "agentId",
    "executionId",
    "createdAt",
    "provider",
    "model",
    "inputTokens",
    "outputTokens",
    "cacheCreationInputTokens",
    "cacheReadInputTokens",
    "estimatedCostUsd",
    "estimatedInstructionsTokens",
    "estimatedToolsTokens",
    "estimatedConversationTokens",
};

// value decoded into buffer, whose storage is reused when the text is ASCII.
const QString &decodeInto(QString &buffer, std::string_view value)
{
    const bool ascii = std::all_of(value.begin(), value.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) {
        buffer = QString::fromUtf8(value.data(), qsizetype(value.size()));
        return buffer;
    }
    buffer.resize(qsizetype(value.size()));
    QChar *out = buffer.data();
    for (const char c : value) {
        *out++ = QLatin1Char(c);
    }
    return buffer;
}

// The number of lines of a text, at least.
qsizetype lineCount(const char *data, const char *end)
{
    qsizetype count = 1;
    while (const void *newline = std::memchr(data, '\n', std::size_t(end - data))) {
        ++count;
        data = static_cast<const char *>(newline) + 1;
    }
    return count;
}

QString textOf(const element &value)
{
    const std::string_view text = value.get_string().value_unsafe();
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Text or null (an absent field is null); anything else refuses the record.
bool readText(const std::optional<element> &value, std::optional<QString> &out,
              RecentText *recent = nullptr)
{
    if (!value || value->is_null()) {
        out.reset();
        return true;
    }
    if (!value->is_string()) {
        return false;
    }
    out = recent ? recent->of(value->get_string().value_unsafe()) : textOf(*value);
    return true;
}

bool readText(const std::optional<element> &value, QString &out, RecentText *recent = nullptr)
{
    std::optional<QString> text;
    const bool ok = readText(value, text, recent);
    out = text.value_or(QString());
    return ok;
}

// TokenUsage::countOf for a parsed value.
qint64 countOf(const std::optional<element> &value)
{
    if (!value) {
        return 0;
    }
    switch (value->type()) {
    case element_type::INT64:
        return value->get_int64().value_unsafe();
    case element_type::UINT64:
        return TokenUsage::countOfUnsigned(value->get_uint64().value_unsafe());
    case element_type::DOUBLE:
        return TokenUsage::countOfNumber(value->get_double().value_unsafe());
    case element_type::STRING:
        return TokenUsage::countOfText(textOf(*value));
    default:
        return 0;
    }
}

// UsageEvent::fromJson over a parsed object.
std::optional<UsageEvent> eventOf(const simdjson::dom::object &object,
                                  UsageLogReader::Parser &recent)
{
    std::array<std::optional<element>, kFieldCount> fields;
    for (const simdjson::dom::key_value_pair field : object) {
        for (int i = 0; i < kFieldCount; ++i) {
            if (field.key == kKeys[std::size_t(i)]) {
                fields[std::size_t(i)] = field.value;
                break;
            }
        }
    }

    UsageEvent event;
    if (!readText(fields[kId], event.id)
        || !readText(fields[kAgentId], event.agentId, &recent.agentId)
        || !readText(fields[kExecutionId], event.executionId, &recent.executionId)
        || !readText(fields[kProvider], event.provider, &recent.provider)
        || !readText(fields[kModel], event.model, &recent.model)) {
        return std::nullopt;
    }
    const std::optional<element> &createdAt = fields[kCreatedAt];
    if (!createdAt || !createdAt->is_string()) {
        return std::nullopt;
    }
    const std::optional<Timestamp> created =
        Timestamp::tryParse(decodeInto(recent.createdAt, createdAt->get_string().value_unsafe()));
    if (!created) {
        return std::nullopt;
    }
    event.createdAt = *created;
    event.inputTokens = countOf(fields[kInputTokens]);
    event.outputTokens = countOf(fields[kOutputTokens]);
    event.cacheCreationInputTokens = countOf(fields[kCacheCreationInputTokens]);
    event.cacheReadInputTokens = countOf(fields[kCacheReadInputTokens]);
    const std::optional<element> &cost = fields[kEstimatedCostUsd];
    if (cost && !cost->is_null()) {
        if (!cost->is_number()) {
            return std::nullopt;
        }
        switch (cost->type()) {
        case element_type::INT64:
            event.estimatedCostUsd = double(cost->get_int64().value_unsafe());
            break;
        case element_type::UINT64:
            event.estimatedCostUsd = double(cost->get_uint64().value_unsafe());
            break;
        default:
            event.estimatedCostUsd = cost->get_double().value_unsafe();
            break;
        }
    }
    event.estimatedInstructionsTokens = countOf(fields[kEstimatedInstructionsTokens]);
    event.estimatedToolsTokens = countOf(fields[kEstimatedToolsTokens]);
    event.estimatedConversationTokens = countOf(fields[kEstimatedConversationTokens]);
    return event;
}

} // namespace

UsageLogReader::UsageLogReader()
    : m_parser(std::make_unique<Parser>())
{
}

UsageLogReader::~UsageLogReader() = default;

std::optional<UsageEvent> UsageLogReader::readLine(QByteArrayView line)
{
    const QByteArrayView trimmed = line.trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    const simdjson::padded_string padded(trimmed.data(), std::size_t(trimmed.size()));
    return readPadded(QByteArrayView(padded.data(), trimmed.size()));
}

std::optional<UsageEvent>
UsageLogReader::readPadded(QByteArrayView line,
                           const std::function<void(QByteArrayView)> &onRefused)
{
    element root;
    const simdjson::error_code error =
        m_parser->dom.parse(line.data(), std::size_t(line.size()), false).get(root);
    if (error) {
        if (onRefused) {
            onRefused(line);
        }
        // Whatever simdjson refuses (numbers beyond 64 bits, a byte-order mark, malformed text)
        // is decided by the ordinary parser, so both readings agree.
        return JsonLineScan::recordOfJsonText<UsageEvent>(line);
    }
    if (!root.is_object()) {
        return std::nullopt;
    }
    return eventOf(root.get_object().value_unsafe(), *m_parser);
}

QList<UsageEvent> UsageLogReader::readLog(QByteArray bytes, const QString &path,
                                          const std::optional<Timestamp> &since)
{
    QList<UsageEvent> events;
    events.reserve(lineCount(bytes.constData(), bytes.constData() + bytes.size()));
    // The bytes are checked line by line as they are parsed rather than in a pass of their own:
    // simdjson checks the UTF-8 of each line it accepts, the lines it refuses are checked here,
    // and the bytes between lines are ASCII blanks, so a log fails exactly when one line fails.
    const auto refuseBadText = [&](QByteArrayView line) {
        if (!simdjson::validate_utf8(line.data(), std::size_t(line.size()))) {
            throw FormatException(u"Invalid UTF-8 data in "_s + path);
        }
    };
    // A lone carriage return ends a line too.
    JsonLineScan::forEachLine(bytes, true, [&](QByteArrayView line, bool paddedBehind) {
        std::optional<UsageEvent> event;
        if (paddedBehind) {
            event = readPadded(line, refuseBadText);
        } else {
            const simdjson::padded_string padded(line.data(), std::size_t(line.size()));
            event = readPadded(QByteArrayView(padded.data(), line.size()), refuseBadText);
        }
        if (event && (!since || event->createdAt >= *since)) {
            events.append(std::move(*event));
        }
    });
    return events;
}

QList<UsageEvent> UsageLogReader::readLogFile(const QString &path,
                                              const std::optional<Timestamp> &since)
{
    QFile file(path);
    // Opening refuses a folder ("file to open is a directory").
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        throw FileSystemException(u"Cannot open file ("_s + file.errorString() + u')', path);
    }
    QList<UsageEvent> events;
    // Typical lines are longer than this, so the list rarely grows.
    events.reserve(qsizetype(std::min<qint64>(file.size() / 300 + 1, kMaxReservedEvents)));
    const auto refuseBadText = [&](QByteArrayView line) {
        if (!simdjson::validate_utf8(line.data(), std::size_t(line.size()))) {
            throw FormatException(u"Invalid UTF-8 data in "_s + path);
        }
    };
    const auto readLines = [&](QByteArrayView lines) {
        // Every line is followed by the buffer's padding, so simdjson reads it in place.
        JsonLineScan::forEachLine(lines, true, [&](QByteArrayView line, bool) {
            std::optional<UsageEvent> event = readPadded(line, refuseBadText);
            if (event && (!since || event->createdAt >= *since)) {
                events.append(std::move(*event));
            }
        });
    };
    // The file is read in blocks into one buffer that stays in the processor's cache, and each
    // block's whole lines are parsed at once; the unfinished line moves to the buffer's start.
    qsizetype room = kReadBlock;
    QByteArray buffer(room + qsizetype(simdjson::SIMDJSON_PADDING), Qt::Uninitialized);
    qsizetype kept = 0;
    for (;;) {
        if (kept == room) {
            // One line fills the whole buffer.
            room *= 2;
            buffer.resize(room + qsizetype(simdjson::SIMDJSON_PADDING));
        }
        const qint64 count = file.read(buffer.data() + kept, room - kept);
        if (count < 0) {
            throw FileSystemException(u"Cannot read file ("_s + file.errorString() + u')', path);
        }
        const qsizetype filled = kept + qsizetype(count);
        qsizetype stop = filled;
        if (count > 0) {
            // Up to the last line end; a lone carriage return ends a line too.
            const char *data = buffer.constData();
            while (stop > 0 && data[stop - 1] != '\n' && data[stop - 1] != '\r') {
                --stop;
            }
        }
        readLines(QByteArrayView(buffer.constData(), stop));
        kept = filled - stop;
        if (count == 0) {
            break;
        }
        std::memmove(buffer.data(), buffer.constData() + stop, std::size_t(kept));
    }
    return events;
}

} // namespace tovrin
