/*
 * Checks the text that currentErrorText gives for different exception kinds, and that they can be
 * caught by base type. Table rows hold a callable that throws, because the text is taken from the
 * exception being handled.
 */
#include "models/exceptions.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tovrin;

TEST(ExceptionsTest, EachKindHasItsTextForm)
{
    struct Case
    {
        std::function<void()> raise;
        QString text;
    };
    // The feedback and publish exceptions give their message alone, without a kind prefix, and the
    // feedback status 503 does not appear. A plain standard exception gives its what() text.
    const Case cases[] = {
        {[] { throw Exception(u"boom"_s); }, u"Exception: boom"_s},
        {[] { throw StateError(u"Cannot save."_s); }, u"Bad state: Cannot save."_s},
        {[] { throw ArgumentError(u"URL cannot be empty."_s); },
         u"Invalid argument(s): URL cannot be empty."_s},
        {[] { throw FormatException(u"bad json"_s); }, u"FormatException: bad json"_s},
        {[] { throw SkillFormatException(u"Missing required field: name"_s); },
         u"SkillFormatException: Missing required field: name"_s},
        {[] { throw TimeoutException(u"No reply"_s); }, u"TimeoutException: No reply"_s},
        {[] { throw HttpException(503, u"down"_s, u"http://h/x"_s); },
         u"HttpException: HTTP 503: down, uri = http://h/x"_s},
        {[] { throw PlatformException(u"CredRead failed"_s, 1168); },
         u"PlatformException: CredRead failed (error code 1168)"_s},
        {[] { throw FileSystemException(u"Cannot open file"_s, u"/x/y"_s); },
         u"FileSystemException: Cannot open file, path = '/x/y'"_s},
        {[] {
             // With a system message and number the text gains an OS Error part, which the shorter
             // form above omits.
             throw FileSystemException(u"Cannot move"_s, u"/x"_s, u"SHFileOperation failed"_s, 5);
         },
         u"FileSystemException: Cannot move, path = '/x' (OS Error: SHFileOperation failed, errno = 5)"_s},
        {[] { throw FeedbackSubmissionException(u"Could not send feedback."_s, 503); },
         u"Could not send feedback."_s},
        {[] { throw RemoteRunConsolePublishException(u"Sign in first."_s); }, u"Sign in first."_s},
        {[] { throw std::runtime_error("plain std"); }, u"plain std"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        try {
            c.raise();
            ADD_FAILURE() << "nothing thrown";
        } catch (...) {
            // This has to run inside the handler, while the exception is still current.
            EXPECT_EQ(currentErrorText(), c.text);
        }
    }
}

TEST(ExceptionsTest, KindsCanBeCaughtByTheirBase)
{
    // EXPECT_THROW also accepts types derived from the one named.
    EXPECT_THROW(throw StateError(u"x"_s), Exception);
    EXPECT_THROW(throw HttpException(404, u""_s, u"u"_s), std::runtime_error);
    const HttpException http(401, u"denied"_s, u"http://h"_s);
    EXPECT_EQ(http.status(), 401);
    EXPECT_EQ(http.body(), u"denied"_s);
    // The text must come back as the same bytes as the narrow literal, so non-ASCII letters have
    // to survive the conversion.
    EXPECT_STREQ(Exception(u"ünï"_s).what(), "ünï");
}
