/*
 * Feeds hand-written JSON through the fromJson readers of the IIM models and checks what survives,
 * then goes the other way and pins the exact text that iimJsonEncode makes of a state. The reading
 * tests show a lenient contract: missing or mistyped fields fall back to defaults, and list or map
 * entries that are not objects are dropped instead of failing the whole read. The last test joins
 * both directions by reading a written state back and comparing the JSON.
 */
#include "services/iim/models/iim_models.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tovrin;
using namespace tovrin::iim;

namespace {

// The time a reader falls back to when a timestamp is absent or unreadable, so a field equal to it
// was not taken from the input.
const Timestamp kEpoch = Timestamp::fromMicrosSinceEpoch(0, true);

TEST(IimModelsTest, AStateOfOnlyAFocusTakesEveryDefault)
{
    const IimState state = IimState::fromJson(Json::parse(R"({"focus": "trip"})"));
    EXPECT_EQ(state.instanceId, u"default"_s);
    EXPECT_EQ(state.focus, u"trip"_s);
    EXPECT_EQ(state.worldModelId, u"generic"_s);
    EXPECT_TRUE(state.knowledge.empty());
    EXPECT_TRUE(state.informationNeeds.empty());
    EXPECT_EQ(state.version, 1);
    EXPECT_EQ(state.createdAt, kEpoch);
    EXPECT_EQ(state.updatedAt, kEpoch);
}

TEST(IimModelsTest, LenientNumbersAndLists)
{
    struct Case
    {
        const char *version;
        qint64 expected;
    };
    // Each version is spliced into the document as raw JSON, so "7" keeps its quotes and arrives
    // as a string. Fractions are cut toward zero: 2.9 gives 2 and -2.9 gives -2, where rounding
    // down would give -3. Text that is no number, booleans and null give the default 1; true in
    // particular must not count as a number.
    for (const Case &c : {Case{R"("7")", 7}, Case{"2.9", 2}, Case{"-2.9", -2},
                          Case{R"("seven")", 1}, Case{"true", 1}, Case{"null", 1}}) {
        SCOPED_TRACE(c.version);
        const Json json = Json::parse(std::string(R"({"version": )") + c.version + "}");
        EXPECT_EQ(IimState::fromJson(json).version, c.expected);
    }

    const IimState state = IimState::fromJson(Json::parse(R"({
        "knowledge": {
            "a": {"value": {"x": 1}, "confidence": "0.8", "evidence_refs": ["ev_1", 2]},
            "b": {"confidence": "high", "evidence_refs": "ev_1", "updated_at": "yesterday"},
            "c": 5,
            "d": {"confidence": 0.25, "status": "inferred", "updated_at": "2026-03-01T10:00:00Z"}
        },
        "information_needs": [{"unknown": "budget", "caused_by": null}, "x", {"priority": "high"}],
        "created_at": 17
    })"));
    // Four entries go in, but "c" holds a bare 5 and is dropped, which moves "d" up to index 2.
    // The size is asserted because the indexing below would run past the end of a shorter list.
    ASSERT_EQ(state.knowledge.size(), 3u);
    EXPECT_EQ(state.knowledge[0].first, u"a"_s);
    EXPECT_EQ(state.knowledge[0].second.value, Json::parse(R"({"x": 1})"));
    EXPECT_EQ(state.knowledge[0].second.confidence, 0.8);
    // Inside a list, the number 2 is kept as the text "2" rather than discarded.
    EXPECT_EQ(state.knowledge[0].second.evidenceRefs, QStringList({u"ev_1"_s, u"2"_s}));
    EXPECT_EQ(state.knowledge[0].second.status, u"stated"_s);
    // An unreadable confidence becomes no value instead of 0, so "unknown" stays distinct from
    // "not confident at all".
    EXPECT_EQ(state.knowledge[1].second.confidence, std::nullopt);
    // A lone string where a list belongs is not wrapped into a one-element list; it counts as no
    // references.
    EXPECT_TRUE(state.knowledge[1].second.evidenceRefs.isEmpty());
    EXPECT_EQ(state.knowledge[1].second.updatedAt, kEpoch);
    EXPECT_EQ(state.knowledge[1].second.value, Json(nullptr));
    EXPECT_EQ(state.knowledge[2].first, u"d"_s);
    EXPECT_EQ(state.knowledge[2].second.confidence, 0.25);
    EXPECT_EQ(state.knowledge[2].second.updatedAt, Timestamp::fromUtc(2026, 3, 1, 10));
    // The bare "x" between the two objects is dropped, leaving the budget need at index 0 and the
    // high-priority one at index 1.
    ASSERT_EQ(state.informationNeeds.size(), 2u);
    EXPECT_EQ(state.informationNeeds[0].unknown, u"budget"_s);
    EXPECT_EQ(state.informationNeeds[0].priority, u"medium"_s);
    EXPECT_EQ(state.informationNeeds[0].status, u"open"_s);
    EXPECT_EQ(state.informationNeeds[0].causedBy, std::nullopt);
    EXPECT_EQ(state.informationNeeds[1].priority, u"high"_s);
    // The number 17 is not taken as an offset from the epoch; only the fallback time comes back.
    EXPECT_EQ(state.createdAt, kEpoch);

    // The containers are swapped here, a list for the map and a map for the list. Each gives an
    // empty collection, even though the inner {} would be a valid need inside a list.
    const IimState wrongShapes =
        IimState::fromJson(Json::parse(R"({"knowledge": [1], "information_needs": {"a": {}}})"));
    EXPECT_TRUE(wrongShapes.knowledge.empty());
    EXPECT_TRUE(wrongShapes.informationNeeds.empty());

    const IimEvidenceItem evidence =
        IimEvidenceItem::fromJson(Json::parse(R"({"id": "ev_1", "actor": 3, "metadata": [1]})"));
    EXPECT_EQ(evidence.source, u"unspecified"_s);
    EXPECT_EQ(evidence.actor, u"3"_s);
    EXPECT_EQ(evidence.metadata, Json::object());
}

TEST(IimModelsTest, SummaryCountsKnowledgeAndOpenNeeds)
{
    IimInformationNeed open;
    IimInformationNeed answered;
    answered.status = u"answered"_s;
    // Two needs keep the default status "open" and one is answered, so the summary must say 2
    // although the state holds 3. Knowledge items are counted whatever they contain.
    IimState state = IimState::initial(u"the launch"_s, {open, open, answered}, u"work"_s, kEpoch);
    for (const char *path : {"a", "b", "c"}) {
        state.knowledge.emplace_back(QString::fromLatin1(path), IimKnowledgeItem{});
    }
    EXPECT_EQ(state.summary(), u"IIM \"work\" focused on \"the launch\" has 3 knowledge item(s) "
                               u"and 2 open information need(s)."_s);
}

TEST(IimModelsTest, StateJsonKeepsKeyOrderNullsAndUtcTimes)
{
    IimInformationNeed need;
    need.id = u"need_1_a"_s;
    need.unknown = u"budget"_s;
    IimKnowledgeItem item;
    item.id = u"ki_1_b"_s;
    item.path = u"trip.city"_s;
    item.value = "Lyon";
    item.evidenceRefs = {u"ev_1_c"_s};
    // The 250 milliseconds show up as ".250" in the expected text, while whole seconds are still
    // written with ".000".
    item.updatedAt = Timestamp::fromUtc(2026, 5, 2, 8, 30, 0, 250);
    IimState state =
        IimState::initial(u"trip"_s, {need}, u"t"_s, Timestamp::fromUtc(2026, 5, 1, 12));
    // The path is given twice, as the map key and inside the item, and both appear in the output.
    state.knowledge.emplace_back(item.path, item);

    // Comparing text instead of parsed JSON also pins the key order, the two-space indent, and
    // that empty optionals are written as null rather than left out. Changing any of these changes
    // what gets stored.
    EXPECT_EQ(iimJsonEncode(state.toJson()), uR"({
  "instance_id": "t",
  "focus": "trip",
  "world_model_id": "generic",
  "knowledge": {
    "trip.city": {
      "id": "ki_1_b",
      "path": "trip.city",
      "value": "Lyon",
      "status": "stated",
      "confidence": null,
      "evidence_refs": [
        "ev_1_c"
      ],
      "updated_at": "2026-05-02T08:30:00.250Z"
    }
  },
  "information_needs": [
    {
      "id": "need_1_a",
      "unknown": "budget",
      "why_it_matters": "",
      "priority": "medium",
      "status": "open",
      "caused_by": null,
      "evidence_refs": []
    }
  ],
  "version": 1,
  "created_at": "2026-05-01T12:00:00.000Z",
  "updated_at": "2026-05-01T12:00:00.000Z"
})"_s);
    const IimState read = IimState::fromJson(state.toJson());
    // Comparing the JSON of both states covers each field that toJson writes, without needing an
    // equality operator on the models.
    EXPECT_EQ(read.toJson(), state.toJson());
}

} // namespace
