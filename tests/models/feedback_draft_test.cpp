/*
 * Pins how feedback drafts and submissions turn into JSON and back. Drafts are read from
 * incomplete or mistyped JSON to check what fills the gaps, then one is written out and read again
 * to prove that the two directions agree. A further test settles which fields make a draft count
 * as non-empty. Written JSON is compared as dumped text, so key order and left-out keys are part
 * of what is checked.
 */
#include "models/feedback_draft.h"

#include "models/feedback_submission.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

TEST(FeedbackDraftTest, TypeWireNames)
{
    EXPECT_EQ(feedbackTypeWireName(FeedbackType::bug), u"bug"_s);
    EXPECT_EQ(feedbackTypeWireName(FeedbackType::feature), u"feature"_s);
    // The lookup ignores case and surrounding white space, so both spellings give the same type.
    for (const QString &name : {u"feature"_s, u"  FeAtUrE \t"_s}) {
        EXPECT_EQ(feedbackTypeFromWireName(name), FeedbackType::feature);
    }
    // Every other name here reads as a bug, even the near miss "features", so an unknown name
    // gives a usable type instead of an error.
    for (const QString &name : {u""_s, u"bug"_s, u"features"_s, u"idea"_s}) {
        EXPECT_EQ(feedbackTypeFromWireName(name), FeedbackType::bug);
    }
}

TEST(FeedbackDraftTest, ReadsForgivinglyAndWritesInOrder)
{
    // Missing keys take the defaults of a new draft. The title keeps its outer spaces, because
    // reading does not trim it.
    const FeedbackDraft onlyTitle = FeedbackDraft::fromJson(Json::parse(R"({"title":" Crash "})"));
    EXPECT_EQ(onlyTitle.type, FeedbackType::bug);
    EXPECT_EQ(onlyTitle.title, u" Crash "_s);
    EXPECT_EQ(onlyTitle.area, u"Agent run"_s);
    EXPECT_EQ(onlyTitle.bugSeverity, u"Medium"_s);
    EXPECT_EQ(onlyTitle.featurePriority, u"Useful soon"_s);
    EXPECT_EQ(onlyTitle.updatedAt, std::nullopt);

    // Wrongly typed values are turned into text where possible: 12 becomes "12" and true becomes
    // "true". A null area falls back to the default, and a date that cannot be parsed is left
    // unset.
    const FeedbackDraft odd = FeedbackDraft::fromJson(Json::parse(
        R"({"type":" Feature ","title":12,"area":null,"bugSteps":true,"updatedAt":"yesterday"})"));
    EXPECT_EQ(odd.type, FeedbackType::feature);
    EXPECT_EQ(odd.title, u"12"_s);
    EXPECT_EQ(odd.area, u"Agent run"_s);
    EXPECT_EQ(odd.bugSteps, u"true"_s);
    EXPECT_EQ(odd.updatedAt, std::nullopt);
    EXPECT_EQ(FeedbackDraft::fromJson(Json::array()), FeedbackDraft{});

    FeedbackDraft draft;
    draft.type = FeedbackType::feature;
    draft.featureProblem = u"Slow\r\n"_s;
    // 13:00 at an offset of one hour is 12:00 UTC, the form the dump below expects.
    draft.updatedAt = Timestamp::parse(u"2025-03-01T13:00:00+01:00"_s);
    const Json json = draft.toJson();
    EXPECT_EQ(
        json.dump(),
        R"({"type":"feature","title":"","area":"Agent run","contactEmail":"","bugActual":"",)"
        R"("bugExpected":"","bugSteps":"","bugSeverity":"Medium","featureProblem":"Slow\r\n",)"
        R"("featureRequestedBehavior":"","featureWhyItMatters":"",)"
        R"("featurePriority":"Useful soon","updatedAt":"2025-03-01T12:00:00.000Z"})");
    EXPECT_EQ(FeedbackDraft::fromJson(json), draft);
}

TEST(FeedbackDraftTest, EmptyCountsOnlyTheWrittenTexts)
{
    // Everything that is chosen or set by the program moves off its default here, and the title
    // holds only white space, yet the draft still counts as empty.
    FeedbackDraft draft;
    draft.type = FeedbackType::feature;
    draft.area = u"Settings"_s;
    draft.bugSeverity = u"High"_s;
    draft.featurePriority = u"Critical"_s;
    draft.title = u"  \n"_s;
    draft.updatedAt = Timestamp::nowUtc();
    EXPECT_TRUE(draft.isEmpty());
    for (QString FeedbackDraft::*field :
         {&FeedbackDraft::title, &FeedbackDraft::contactEmail, &FeedbackDraft::bugActual,
          &FeedbackDraft::bugExpected, &FeedbackDraft::bugSteps, &FeedbackDraft::featureProblem,
          &FeedbackDraft::featureRequestedBehavior, &FeedbackDraft::featureWhyItMatters}) {
        // Each round fills one field of a fresh copy, so a field that isEmpty() overlooks cannot
        // hide behind another that it sees.
        FeedbackDraft written = draft;
        written.*field = u"x"_s;
        EXPECT_FALSE(written.isEmpty());
    }
}

TEST(FeedbackSubmissionTest, BodyKeysInOrderWithOptionalFieldsLeftOut)
{
    FeedbackSubmission bug;
    bug.title = u"Crash"_s;
    bug.body = {{u"actual"_s, u"a"_s}, {u"expected"_s, u"e"_s}, {u"steps"_s, u"s"_s}};
    bug.area = u"Agent run"_s;
    // A blank address leaves the key out altogether, while the padded one in the feature below is
    // written trimmed.
    bug.contactEmail = u"   "_s;
    bug.severity = u"High"_s;
    EXPECT_EQ(bug.toJson().dump(),
              R"({"type":"bug","title":"Crash","body":{"actual":"a","expected":"e","steps":"s"},)"
              R"("area":"Agent run","severity":"High"})");

    FeedbackSubmission feature;
    feature.type = FeedbackType::feature;
    feature.title = u"Dark mode"_s;
    feature.body = {
        {u"problem"_s, u"p"_s}, {u"requestedBehavior"_s, u"r"_s}, {u"whyItMatters"_s, u"w"_s}};
    feature.area = u"Settings"_s;
    feature.contactEmail = u" ana@example.com "_s;
    feature.priority = u"Useful soon"_s;
    EXPECT_EQ(feature.toJson().dump(),
              R"({"type":"feature","title":"Dark mode","body":{"problem":"p",)"
              R"("requestedBehavior":"r","whyItMatters":"w"},"area":"Settings",)"
              R"("priority":"Useful soon","contactEmail":"ana@example.com"})");
}

} // namespace
