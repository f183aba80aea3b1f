#include "services/llm/file_access_request_rules.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace {

using tovrin::FileAccessRequestRules;
using tovrin::FileAccessRequestValidation;
using tovrin::Json;
using tovrin::platform::LocalPathRules;

const FileAccessRequestRules kLinux{LocalPathRules(false)};
const FileAccessRequestRules kWindows{LocalPathRules(true)};

Json denial(const char *path, const char *server, const char *tool = "read_sheet",
            const char *grant = nullptr)
{
    Json map = Json::object();
    map["code"] = "excel_access_denied";
    map["path"] = path;
    map["operation"] = "read";
    if (grant) {
        map["recommendedGrant"] = grant;
    }
    map["toolName"] = tool;
    map["mcpServerId"] = server;
    return map;
}

Json userMessages(std::initializer_list<const char *> texts)
{
    Json messages = Json::array();
    messages.push_back(Json::parse(R"({"role": "system", "content": "See /etc/system.txt"})"));
    for (const char *text : texts) {
        Json message = Json::object();
        message["role"] = "user";
        message["content"] = text;
        messages.push_back(std::move(message));
    }
    messages.push_back(Json::parse(R"({"role": "assistant", "content": "Try /srv/said.txt"})"));
    return messages;
}

TEST(FileAccessRequestRules, PromptPathsComeFromUserMessagesOnly)
{
    const QSet<QString> paths = kLinux.extractPromptPaths(
        userMessages({"Please read /home/u/Report.xlsx", "and /home/u/notes.txt then summarise"}));
    EXPECT_EQ(paths,
              (QSet<QString>{u"/home/u/Report.xlsx"_s, u"/home/u/notes.txt then summarise"_s}));
    EXPECT_EQ(kWindows.extractPromptPaths(userMessages({"Open C:/Users/Ann/Book.XLSX"})),
              QSet<QString>{uR"(c:\users\ann\book.xlsx)"_s});
    EXPECT_TRUE(kLinux.extractPromptPaths(Json::object()).isEmpty());
}

TEST(FileAccessRequestRules, ValidatesRequests)
{
    const QSet<QString> prompt = kLinux.extractPromptPaths(
        userMessages({"Use /home/u/Data.csv", "the file /home/u/more words here"}));
    const std::vector<Json> denials = {
        denial("/srv/old.xlsx", "excel", "read_sheet"),
        denial(" /srv/Book.XLSX ", "excel", "read_sheet", "File"),
        denial("/srv/folder", "tovrinai_builtin"),
        denial("/srv/dir.xlsx", "excel", "read_sheet", "directory"),
    };
    struct Case
    {
        const char *what;
        const char *arguments;
        bool accepted;
        bool malformed;
        const char *path;
        const char *access;
        const char *scope;
    };
    const Case cases[] = {
        {"a path the user wrote", R"({"path": "/home/u/Data.csv"})", true, false,
         "/home/u/Data.csv", "read", "file"},
        {"another case does not match on Linux", R"({"path": "/home/u/data.csv"})", false, false,
         "/home/u/data.csv", "read", "file"},
        {"a path only partly matching the user's words", R"({"path": "/home/u/more"})", false,
         false, "/home/u/more", "read", "file"},
        {"a relative path", R"({"path": "docs/a.txt"})", false, true, "docs/a.txt", "read", "file"},
        {"no path", R"({"access": "write"})", false, true, "", "write", "file"},
        {"an invented path", R"({"path": "/home/u/secret.txt"})", false, false,
         "/home/u/secret.txt", "read", "file"},
        {"a denial by server and tool, workbook folder becomes file",
         R"({"path": "/srv/Book.XLSX", "mcpServerId": "excel", "relatedToolName": "read_sheet",
             "scope": "Directory", "access": "Read-Write"})",
         true, false, "/srv/Book.XLSX", "read_write", "file"},
        {"a directory grant keeps the folder scope",
         R"({"path": "/srv/dir.xlsx", "mcpServerId": "excel", "relatedToolName": "read_sheet",
             "scope": "directory"})",
         true, false, "/srv/dir.xlsx", "read", "directory"},
        {"a denial of another tool", R"({"path": "/srv/Book.XLSX", "mcpServerId": "excel",
             "relatedToolName": "write_sheet"})",
         false, false, "/srv/Book.XLSX", "read", "file"},
        {"an MCP denial without the server id", R"({"path": "/srv/Book.XLSX"})", false, false,
         "/srv/Book.XLSX", "read", "file"},
        {"a built-in denial without a server id",
         R"({"path": "/srv/folder", "scope": "directory", "access": "WRITE"})", true, false,
         "/srv/folder", "write", "directory"},
        {"any other access word reads", R"({"path": "/home/u/Data.csv", "access": "all"})", true,
         false, "/home/u/Data.csv", "read", "file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const FileAccessRequestValidation v =
            kLinux.validateFileAccessRequest(Json::parse(c.arguments), prompt, denials);
        EXPECT_EQ(v.accepted, c.accepted);
        EXPECT_EQ(v.pathMalformed, c.malformed);
        EXPECT_EQ(v.path, QString::fromUtf8(c.path));
        EXPECT_EQ(v.access, QString::fromUtf8(c.access));
        EXPECT_EQ(v.scope, QString::fromUtf8(c.scope));
        EXPECT_EQ(v.message, c.accepted    ? QString()
                             : c.malformed ? FileAccessRequestRules::kMalformedPathMessage
                                           : FileAccessRequestRules::kUnmatchedPathMessage);
    }
}

TEST(FileAccessRequestRules, WindowsRequestsCompareLowerCasedWithBackslashes)
{
    const QSet<QString> prompt =
        kWindows.extractPromptPaths(userMessages({"Look at c:/Reports/Q1.xlsx"}));
    const FileAccessRequestValidation typed = kWindows.validateFileAccessRequest(
        Json::parse(R"({"path": "C:\\REPORTS\\q1.xlsx"})"), prompt, {});
    EXPECT_TRUE(typed.accepted);
    EXPECT_EQ(typed.path, uR"(C:\REPORTS\q1.xlsx)"_s);
    const FileAccessRequestValidation unc = kWindows.validateFileAccessRequest(
        Json::parse(R"({"path": "\\\\x"})"), {}, {denial("//X", "tovrinai_builtin")});
    EXPECT_TRUE(unc.accepted);
    const FileAccessRequestValidation slash =
        kWindows.validateFileAccessRequest(Json::parse(R"({"path": "/x/y"})"), {}, {});
    EXPECT_TRUE(slash.pathMalformed);
    const FileAccessRequestValidation workbook = kWindows.validateFileAccessRequest(
        Json::parse(R"({"path": "D:/Book.XLSM", "scope": "directory"})"), {},
        {denial("d:\\book.xlsm", "tovrinai_builtin")});
    EXPECT_TRUE(workbook.accepted);
    EXPECT_EQ(workbook.scope, u"file"_s);
}

TEST(FileAccessRequestRules, UserInputOptions)
{
    const QSet<QString> prompt{u"/home/u/Data.csv"_s};
    const Json options = Json::parse(R"([
        {"id": " a ", "label": " Yes ", "description": "  ", "requiresText": "true"},
        {"id": "b", "label": "Grant", "description": " why ", "requiresText": true,
         "action": {"type": "request_file_access", "path": "/home/u/Data.csv", "access": "write",
                    "reason": " needed "}},
        {"id": "c", "label": "Nothing refused it",
         "action": {"type": "request_file_access", "path": "/home/u/other.csv"}},
        {"id": "d", "label": "Relative", "action": {"type": "request_file_access", "path": "x"}},
        {"id": "e", "label": "Placeholder", "action": {"type": "request_file_access", "path": " "}},
        {"id": "f", "label": "Other action", "action": {"type": "delegate_work"}},
        {"id": "", "label": "no id"},
        {"id": "g"},
        "text",
        {"id": 7, "label": 8}
    ])");
    const Json expected = Json::parse(R"([
        {"id": "a", "label": "Yes"},
        {"id": "b", "label": "Grant", "description": "why", "requiresText": true,
         "action": {"type": "request_file_access", "path": "/home/u/Data.csv", "access": "write",
                    "scope": "file", "reason": "needed", "executionId": "exec_1"}},
        {"id": "c", "label": "Nothing refused it", "disabled": true,
         "disabledReason": "File access request rejected: requested path did not match a recent access denial or an explicit user-provided path."},
        {"id": "d", "label": "Relative"},
        {"id": "e", "label": "Placeholder"},
        {"id": "f", "label": "Other action"},
        {"id": "7", "label": "8"}
    ])");
    EXPECT_EQ(kLinux.normalizeUserInputOptions(options, u"exec_1"_s, prompt, {}), expected);
    EXPECT_EQ(kLinux.normalizeUserInputOptions(Json::object(), u"exec_1"_s, prompt, {}),
              Json::array());
    const Json withoutExecution =
        kLinux.normalizeUserInputOptions(Json::array({options[1]}), u"  "_s, prompt, {});
    EXPECT_FALSE(withoutExecution[0]["action"].contains("executionId"));
}

} // namespace
