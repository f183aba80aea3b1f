#include "runner/runner_platform.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <fontconfig/fontconfig.h>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

// The files fontconfig offers for a family.
QStringList filesOfFamily(const char *family)
{
    FcPattern *pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family));
    FcObjectSet *objects = FcObjectSetBuild(FC_FILE, nullptr);
    FcFontSet *fonts = FcFontList(nullptr, pattern, objects);
    QStringList files;
    for (int i = 0; fonts && i < fonts->nfont; ++i) {
        FcChar8 *file = nullptr;
        if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) == FcResultMatch) {
            files << QString::fromUtf8(reinterpret_cast<const char *>(file));
        }
    }
    if (fonts) {
        FcFontSetDestroy(fonts);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return files;
}

TEST(RunnerPlatformTest, TheIconFontIsOfferedOnlyUncompressed)
{
    RunnerPlatform::prepareProcess();
    const QStringList files = filesOfFamily("Material Icons");
    ASSERT_FALSE(files.isEmpty()) << "the icon font is not installed";
    for (const QString &file : files) {
        EXPECT_FALSE(file.endsWith(u".woff2"_s) || file.endsWith(u".woff"_s)) << file.toStdString();
    }
    // Other families stay.
    EXPECT_FALSE(filesOfFamily("DejaVu Sans Mono").isEmpty());
}

} // namespace
} // namespace tovrin
