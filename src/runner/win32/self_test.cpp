// Checks the Windows core's pure parts on Windows: tovrin_win32_self_test.exe prints each failed
// check and exits 1 when there was one.
#include "runner/win32/command_line.h"
#include "runner/win32/dpi_scale.h"
#include "runner/win32/system_theme.h"

#include <cstdio>
#include <string>

namespace {

// Shared by all checks; it decides the exit code.
int g_failures = 0;

// A failed check is counted and the run goes on, so one run reports every failure.
void check(bool passed, const char *what)
{
    if (!passed) {
        ++g_failures;
        std::printf("FAILED: %s\n", what);
    }
}

void checkUtf16ToUtf8()
{
    using tovrin::win32::Utf16ToUtf8;
    check(Utf16ToUtf8(nullptr).empty(), "a null text gives an empty text");
    check(Utf16ToUtf8(L"").empty(), "an empty text stays empty");
    check(Utf16ToUtf8(L"tovrinai://open?x=1") == "tovrinai://open?x=1", "ASCII passes unchanged");
    // The expected literal is split because "e" is a hex digit and would otherwise be read as part
    // of the escape before it.
    check(Utf16ToUtf8(L"Gr\u00fc\u00dfe")
              == "Gr\xc3\xbc\xc3\x9f"
                 "e",
          "non-ASCII text becomes UTF-8");
    // The two halves join to U+1F600, which takes four bytes in UTF-8.
    const wchar_t pair[] = {0xD83D, 0xDE00, 0};
    check(Utf16ToUtf8(pair) == "\xf0\x9f\x98\x80", "a surrogate pair becomes one code point");
    // 0xD800 needs a low surrogate after it but meets "b". The whole text is then given up, the
    // valid letters too.
    const wchar_t lone[] = {L'a', 0xD800, L'b', 0};
    check(Utf16ToUtf8(lone).empty(), "a lone surrogate gives an empty text");
}

void checkTheme()
{
    using tovrin::win32::DarkModeForAppsUseLightTheme;
    check(DarkModeForAppsUseLightTheme(0UL) == TRUE, "0 gives the dark title bar");
    check(DarkModeForAppsUseLightTheme(1UL) == FALSE, "1 gives the light title bar");
    // The value 2 catches a comparison with exactly 1.
    check(DarkModeForAppsUseLightTheme(2UL) == FALSE, "any nonzero value switches dark off");
    check(!DarkModeForAppsUseLightTheme(std::nullopt), "a missing value changes nothing");
}

void checkDpi()
{
    using tovrin::win32::Scale;
    using tovrin::win32::ScaleFactorForDpi;
    // The expected results for an origin of 10 and a size of 1280 by 720 at one DPI.
    struct Case
    {
        UINT dpi;
        int x;
        int width;
        int height;
    };
    // At 120 the factor is 1.25, so 10 becomes 12.5 and is cut to 12, while 1280 and 720 give the
    // whole numbers 1600 and 900.
    const Case cases[] = {{96, 10, 1280, 720}, {144, 15, 1920, 1080}, {120, 12, 1600, 900}};
    for (const Case &c : cases) {
        const double factor = ScaleFactorForDpi(c.dpi);
        check(Scale(10, factor) == c.x, "the origin scales with the DPI");
        check(Scale(1280, factor) == c.width, "the width scales with the DPI");
        check(Scale(720, factor) == c.height, "the height scales with the DPI");
    }
    // 168 / 96 is 1.75, which makes 17.5; rounding would give 18.
    check(Scale(10, ScaleFactorForDpi(168)) == 17, "the fraction is cut off");
}

} // namespace

int wmain()
{
    checkUtf16ToUtf8();
    checkTheme();
    checkDpi();
    std::printf("%d failed\n", g_failures);
    return g_failures == 0 ? 0 : 1;
}
