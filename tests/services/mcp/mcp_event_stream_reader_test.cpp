/*
 * Checks how the reader cuts an event stream body into the data texts of its events. The table
 * test feeds bodies in pieces and compares only the full list from feed and finish. The second
 * test looks at each feed call by itself, to show when an event comes out.
 */
#include "services/mcp/mcp_event_stream_reader.h"

#include "models/exceptions.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

// Feeds the body in the given pieces and collects every event, the last one at the end.
QStringList eventsOf(const std::vector<QByteArray> &pieces)
{
    McpEventStreamReader reader;
    QStringList events;
    for (const QByteArray &piece : pieces) {
        events += reader.feed(piece);
    }
    // An event whose empty line never came, as in the {"id":1} case, is handed out only here.
    events += reader.finish();
    return events;
}

TEST(McpEventStreamReaderTest, SplitsEventsWhereverThePiecesEnd)
{
    struct Case
    {
        const char *name;
        std::vector<QByteArray> pieces;
        QStringList events;
    };
    // One character in three UTF-8 bytes: the split below puts E2 in one piece and 82 AC in the
    // next, so neither decodes alone.
    const QByteArray euro = "\xe2\x82\xac";
    // In the CR LF case the second piece opens with the LF that belongs to the first piece's CR.
    // Taken as a line end of its own, it would make an empty line and split x and y into two
    // events.
    const std::vector<Case> cases{
        {"two events, comments and other fields",
         {": keep-alive\nevent: message\nid: 1\ndata: {\"a\":1}\n\ndata:{\"b\":2}\r\n\r\n"},
         {u"{\"a\":1}"_s, u"{\"b\":2}"_s}},
        {"data lines joined by a line feed, trailing blanks dropped",
         {"data: first  \ndata:   second\n\n"},
         {u"first\nsecond"_s}},
        {"CR LF split between pieces is one line end",
         {"data: x\r", "\ndata: y\r", "\n\r", "\n"},
         {u"x\ny"_s}},
        {"lone CR ends lines", {"data: x\r\rdata: y\r\r"}, {u"x"_s, u"y"_s}},
        {"a character split between pieces",
         {"data: " + euro.left(1), euro.mid(1) + "\n\n"},
         {u"\u20ac"_s}},
        {"the last event without its empty line", {"data: {\"id\":1}"}, {u"{\"id\":1}"_s}},
        {"events without data or with blank data give nothing",
         {"event: ping\n\ndata:   \n\n: only a comment\n"},
         {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(eventsOf(c.pieces), c.events) << c.name;
    }
}

TEST(McpEventStreamReaderTest, EventsArriveAsSoonAsTheirEmptyLineDoes)
{
    McpEventStreamReader reader;
    EXPECT_EQ(reader.feed("data: {\"method\":\"roots/list\"}\n"), QStringList{});
    EXPECT_EQ(reader.feed("\n"), QStringList{u"{\"method\":\"roots/list\"}"_s});
    EXPECT_EQ(reader.feed("data: later"), QStringList{});
    // FF cannot occur in UTF-8, so the held line cannot be decoded once this completes it.
    EXPECT_THROW(reader.feed("\xff\n\n"), FormatException);
}

} // namespace
} // namespace tovrin
