/*
 * Turns the bodies posted to "/capture/" on a fake server into sorted one-line summaries, and aims
 * the build settings' analytics host and key at that server.
 */
#include "analytics_events.h"

#include "platform/build_settings.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin::test {

QStringList analyticsEvents(const FakeHttpServer &analytics)
{
    QStringList summaries;
    for (const RecordedRequest &request : analytics.requestsTo(u"/capture/"_s)) {
        const Json body = request.json();
        Json properties = body.value("properties", Json::object());
        // Erasing a key that an event lacks does nothing, so one list serves every kind of event.
        for (const char *common :
             {"distinct_id", "install_id", "session_id", "user_id", "app_version", "platform",
              "$anon_distinct_id", "error_type", "error_message"}) {
            properties.erase(common);
        }
        summaries.append(QString::fromStdString(body.value("event", "")) + u' '
                         + dumpCompact(properties));
    }
    summaries.sort();
    return summaries;
}

void sendTelemetryTo(FakeHttpServer &analytics)
{
    platform::BuildSettings &settings = platform::BuildSettings::current();
    settings.analyticsHost = analytics.baseUrl();
    settings.analyticsKey = u"phc_test_key"_s;
    // Until these routes exist the server's fallback answers, so call this before the first event
    // is sent.
    analytics.on("POST", u"/capture/"_s, FakeResponse::json(Json{{"status", 1}}));
    analytics.on("POST", u"/identify/"_s, FakeResponse::json(Json{{"status", 1}}));
}

} // namespace tovrin::test
