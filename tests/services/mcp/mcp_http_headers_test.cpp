/*
 * Checks the header list that McpHttpHeaders::build makes for one request. Each row holds a set of
 * arguments and the whole expected list, so a header too many fails just as a missing one does.
 * Defaults come first, then the profile's headers, the bearer token, the session id and the
 * protocol version.
 */
#include "services/mcp/mcp_http_headers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

using Headers = McpHttpHeaders::Headers;

TEST(McpHttpHeadersTest, SetsTheHeadersInOrderAndLaterOnesReplaceEarlierOnes)
{
    struct Case
    {
        const char *name;
        QMap<QString, QString> profile;
        QString bearer;
        // Absent and empty both leave the session header out.
        std::optional<QString> sessionId;
        // The first row passes a version yet expects no header for it: the initialize flag keeps
        // it out, not a missing value.
        std::optional<QString> version;
        bool initialize;
        Headers expected;
    };
    const std::pair<QString, QString> type{u"Content-Type"_s, u"application/json"_s};
    const std::pair<QString, QString> accept{u"Accept"_s, u"application/json, text/event-stream"_s};
    // In the third row the profile's content-type replaces the default in its place and with its
    // own spelling, while its authorization gives way to the bearer token.
    const std::vector<Case> cases{
        {"initialize: no session id, no protocol version",
         {},
         {},
         std::nullopt,
         u"2024-11-05"_s,
         true,
         {type, accept}},
        {"a later request carries both",
         {{u"X-Api-Key"_s, u"k"_s}},
         u"tok"_s,
         u"s1"_s,
         u"2024-11-05"_s,
         false,
         {type,
          accept,
          {u"X-Api-Key"_s, u"k"_s},
          {u"Authorization"_s, u"Bearer tok"_s},
          {u"Mcp-Session-Id"_s, u"s1"_s},
          {u"MCP-Protocol-Version"_s, u"2024-11-05"_s}}},
        {"names differing only in case are one header",
         {{u"authorization"_s, u"Basic x"_s}, {u"content-type"_s, u"text/plain"_s}},
         u"tok"_s,
         u""_s,
         std::nullopt,
         false,
         {{u"content-type"_s, u"text/plain"_s}, accept, {u"Authorization"_s, u"Bearer tok"_s}}},
        {"a blank token keeps the profile's header",
         {{u"Authorization"_s, u"Basic x"_s}},
         u" "_s,
         std::nullopt,
         std::nullopt,
         false,
         {type, accept, {u"Authorization"_s, u"Basic x"_s}}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(McpHttpHeaders::build(c.profile, c.bearer, c.sessionId, c.version, c.initialize),
                  c.expected)
            << c.name;
    }
}

} // namespace
} // namespace tovrin
