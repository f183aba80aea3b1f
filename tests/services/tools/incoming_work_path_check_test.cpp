/*
 * Checks how namesPath decides whether a message mentions a given path as a whole, and not as a
 * piece of a longer path or word. Each row runs under both Linux and Windows path rules, because
 * letter case and separators change the answer.
 */
#include "services/tools/incoming_work_path_check.h"

#include "platform/local_path_rules.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

using tovrin::IncomingWorkPathCheck;
using tovrin::platform::LocalPathRules;

TEST(IncomingWorkPathCheckTest, APathCountsOnlyWhereItStandsWhole)
{
    struct Case
    {
        QString text;
        QString path;
        bool onLinux;
        bool onWindows;
    };
    const QString path = u"/data/in/a.csv"_s;
    // What surrounds the path decides. A final dot is punctuation in "a.csv." but part of a longer
    // name in "a.csv.bak". A rejected occurrence must not end the search, as the row with both
    // forms shows. The wanted path is trimmed first, and a blank one matches nothing.
    const Case cases[] = {
        {u"/data/in/a.csv"_s, path, true, true},
        {u"Read /data/in/a.csv please"_s, path, true, true},
        {u"Attachments:\n- /data/in/a.csv\n"_s, path, true, true},
        {u"See \"/data/in/a.csv\", 'x'"_s, path, true, true},
        {u"(/data/in/a.csv) [/data/in/a.csv] `/data/in/a.csv`"_s, path, true, true},
        {u"Use /data/in/a.csv."_s, path, true, true},
        {u"Use /data/in/a.csv, then stop"_s, path, true, true},
        {u"Is it /data/in/a.csv?\nYes"_s, path, true, true},
        {u"  /data/in/a.csv  "_s, u"  /data/in/a.csv "_s, true, true},
        // Part of a longer path or word.
        {u"/data/in/a.csv.bak"_s, path, false, false},
        {u"/data/in/a.csvx"_s, path, false, false},
        {u"/data/in/a.csv:12"_s, path, false, false},
        {u"x/data/in/a.csv"_s, path, false, false},
        {u"/mnt/data/in/a.csv"_s, path, false, false},
        {u"/data/in/a.csv/more"_s, path, false, false},
        {u"/data/in/a.csv.bak and /data/in/a.csv"_s, path, true, true},
        // Letter case and separators count on Windows only.
        {u"Read /DATA/in/A.csv"_s, path, false, true},
        {u"Read C:/Data/Report.CSV now"_s, u"c:\\data\\report.csv"_s, false, true},
        {u"Read /data/in/a.csv"_s, u"  "_s, false, false},
        {QString(), path, false, false},
    };
    // The flag selects Windows rules: false compares letter case and separators exactly, true
    // folds them, so "C:/Data/Report.CSV" meets "c:\data\report.csv".
    const LocalPathRules linuxRules(false);
    const LocalPathRules windowsRules(true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " / " + c.path.toStdString());
        EXPECT_EQ(IncomingWorkPathCheck::namesPath(c.text, c.path, linuxRules), c.onLinux);
        EXPECT_EQ(IncomingWorkPathCheck::namesPath(c.text, c.path, windowsRules), c.onWindows);
    }
}

} // namespace
