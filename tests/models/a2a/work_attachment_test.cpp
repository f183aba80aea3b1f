/*
 * Checks the stored form of a WorkAttachment and the path its copy is given. Reading needs an id
 * and a copy time to be usable, gives the other fields defaults, and refuses mistyped values with
 * FormatException.
 */
#include "models/a2a/work_attachment.h"

#include "models/a2a/work_attachment_ref.h"
#include "models/exceptions.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

TEST(WorkAttachmentTest, DefaultsAndRefusals)
{
    const WorkAttachment attachment =
        WorkAttachment::fromJson(Json{{"id", "att_1"}, {"copiedAt", "2025-03-04T09:15:02.123"}});
    EXPECT_EQ(attachment.sourceKind, u"workspaceFile"_s);
    EXPECT_EQ(
        dumpCompact(attachment.toJson()),
        uR"({"id":"att_1","originalName":"","sourceKind":"workspaceFile",)"
        uR"("sourceAgentId":null,"sourceWorkspacePath":null,"sourceAuditPath":null,)"
        uR"("copiedRelativePath":"","sizeBytes":null,"copiedAt":"2025-03-04T09:15:02.123"})"_s);

    // The written form of a readable attachment is the base, and each pair spoils one key of it. A
    // size of 2.0 is refused although it is a whole number, because it is stored as floating
    // point.
    const Json base = attachment.toJson();
    for (const auto &[key, value] :
         std::vector<std::pair<const char *, Json>>{{"sizeBytes", 2.0},
                                                    {"sizeBytes", "12"},
                                                    {"id", nullptr},
                                                    {"copiedAt", "later"},
                                                    {"originalName", 4}}) {
        SCOPED_TRACE(key);
        Json json = base;
        json[key] = value;
        EXPECT_THROW(WorkAttachment::fromJson(json), FormatException);
    }
}

TEST(WorkAttachmentTest, RelativeCopyPathUsesForwardSlashesAndALeadingDot)
{
    EXPECT_EQ(WorkAttachment::relativeCopyPath(u"a2a_1"_s, u"att_1__notes.md"_s),
              u"./tovrinai/incoming/items/a2a_1/attachments/att_1__notes.md"_s);
    // A reference given just a path takes the same default kind as an attachment read without one.
    EXPECT_EQ(WorkAttachmentRef{u"docs/x.md"_s}.kind, u"workspaceFile"_s);
}

} // namespace
