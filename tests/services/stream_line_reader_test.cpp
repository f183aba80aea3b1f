/*
 * Checks that StreamLineReader gives the same lines however the bytes are cut, and throws
 * FormatException on bytes that are not UTF-8.
 */
#include "services/stream_line_reader.h"

#include "models/exceptions.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

// Feeds text in pieces of every size from 1 to its length and expects the same lines each time.
TEST(StreamLineReaderTest, LinesEndAtCrLfOrCrLfWhereverThePiecesSplit)
{
    // Small pieces split "\r\n" and multi-byte characters. In "third\n\r\n" the "\n" ends "third"
    // and "\r\n" ends one empty line. The last line has no end, so finish() delivers it.
    const QByteArray text = "data: é😀\r\nsecond\rthird\n\r\nlast\xc3\xa9";
    const QStringList expected{u"data: é😀"_s, u"second"_s, u"third"_s, QString(), u"lasté"_s};
    for (qsizetype size = 1; size <= text.size(); ++size) {
        SCOPED_TRACE(size);
        StreamLineReader reader;
        QStringList lines;
        for (qsizetype at = 0; at < text.size(); at += size) {
            lines += reader.feed(text.mid(at, size));
        }
        lines += reader.finish();
        EXPECT_EQ(lines, expected);
    }
}

TEST(StreamLineReaderTest, BytesThatAreNotUtf8Fail)
{
    StreamLineReader invalid;
    EXPECT_THROW(invalid.feed("ok\n\xff\n"), FormatException);

    StreamLineReader stray;
    EXPECT_THROW(stray.feed("\x80\x80\x80\x80\x80"), FormatException);

    StreamLineReader cut;
    // These two bytes begin a three-byte character, so feed() holds them back; finish() knows the
    // third will not come.
    EXPECT_EQ(cut.feed("line\n\xe2\x82"), QStringList{u"line"_s});
    EXPECT_THROW(cut.finish(), FormatException);
}

} // namespace
