#pragma once

#include "test_environment.h"

namespace tovrin {
struct AppTheme;
}

namespace tovrin::test {

// The base of pane tests: the offscreen application of the UI tests, temporary data and agents
// roots, a signed-in test account and the dark theme applied as the program starts with it.
// Top-level widgets a test leaves open are deleted afterwards.
class PaneTest : public TestEnvironment
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Dresses the application in theme, as the root view does when the theme changes.
    static void applyTheme(const AppTheme &theme);
};

} // namespace tovrin::test
