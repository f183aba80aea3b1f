#pragma once

#include "readability_check.h"
#include "widget_screenshot.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <cstdio>

namespace tovrin::ui::test_support {

// The shared readability check (texts fit or are cut with their tooltip, no controls overlap,
// every text stands out in the picture) over the controls under root, as window's picture shows
// them. What the window cut short is printed for whoever reads the log.
inline void expectReadable(const test::WidgetScreenshot &shot, const QWidget *window,
                           const QWidget *root)
{
    for (const QString &text : test::ReadabilityCheck::elidedUnder(root)) {
        std::printf("cut short: %s\n", qPrintable(text));
    }
    const QStringList problems = test::ReadabilityCheck(window, shot.image()).problemsUnder(root);
    EXPECT_TRUE(problems.isEmpty()) << problems.size() << " problem(s):\n"
                                    << problems.join(u'\n').toStdString();
}

} // namespace tovrin::ui::test_support
