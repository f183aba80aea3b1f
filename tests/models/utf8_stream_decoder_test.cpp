/*
 * Checks that UTF-8 bytes arriving in pieces decode to the same text as the whole. The tests join
 * what successive decode calls return, and where the stream ends they add what finish gives. A
 * decoder carries an unfinished character and its error flag from call to call, so each stream
 * gets its own.
 */
#include "models/utf8_stream_decoder.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using tovrin::Utf8StreamDecoder;

TEST(Utf8StreamDecoderTest, CarriesACharacterSplitBetweenPiecesAtEveryCut)
{
    // One, two, three and four bytes per character.
    const QString text = u"a\u00e9\u20ac\U0001F600b"_s;
    const QByteArray bytes = text.toUtf8();
    // The characters take 1, 2, 3, 4 and 1 bytes, 11 in all. The cuts run from 0 to 11 inclusive,
    // so an empty first and an empty second piece are covered too.
    for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        Utf8StreamDecoder decoder;
        QString decoded = decoder.decode(bytes.first(cut));
        decoded += decoder.decode(bytes.sliced(cut));
        decoded += decoder.finish();
        EXPECT_EQ(decoded, text);
        EXPECT_FALSE(decoder.hasError());
    }

    // Byte by byte, nothing incomplete is ever handed out.
    Utf8StreamDecoder decoder;
    QString decoded;
    for (const char byte : bytes) {
        // The view points at the loop variable and holds only for this call, so the decoder has to
        // keep any partial bytes itself.
        const QString piece = decoder.decode(QByteArrayView(&byte, 1));
        EXPECT_FALSE(piece.contains(QChar::ReplacementCharacter));
        decoded += piece;
    }
    EXPECT_EQ(decoded + decoder.finish(), text);
}

TEST(Utf8StreamDecoderTest, InvalidBytesBecomeReplacementCharactersAndAreRemembered)
{
    struct Case
    {
        QByteArray first;
        QByteArray second;
        QString expected;
    };
    // Each stranded byte gives its own replacement character: E2 82 cut off by "b" gives two, and
    // so does F0 9F at the end of the stream.
    const Case cases[] = {
        {"a\xff", "b", u"a\ufffdb"_s},
        // A lead byte whose sequence is broken by the next piece.
        {"a\xe2\x82", "b", u"a\ufffd\ufffdb"_s},
        // A character still incomplete when the stream ends.
        {"ok", "\xf0\x9f", u"ok\ufffd\ufffd"_s},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.first.toHex().toStdString());
        Utf8StreamDecoder decoder;
        QString decoded = decoder.decode(testCase.first);
        decoded += decoder.decode(testCase.second);
        decoded += decoder.finish();
        EXPECT_EQ(decoded, testCase.expected);
        // The flag is read after finish, because in the last case the bytes only become an error
        // once no more can follow.
        EXPECT_TRUE(decoder.hasError());
    }
}

TEST(Utf8StreamDecoderTest, KeepsAByteOrderMarkAsACharacter)
{
    Utf8StreamDecoder decoder;
    // A hex escape swallows every hex digit after it; x and y are not hex digits, so the mark
    // stays the three bytes EF BB BF.
    EXPECT_EQ(decoder.decode("\xef\xbb\xbfx"), u"\ufeffx"_s);
    // The same decoder gets a second mark in mid-stream, which must be kept just like the one at
    // the start.
    EXPECT_EQ(decoder.decode("\xef\xbb\xbfy"), u"\ufeffy"_s);
    EXPECT_FALSE(decoder.hasError());
}
