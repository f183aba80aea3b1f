/*
 * Registers the program as handler of its own URL scheme and compares the two files this produces:
 * a desktop entry in the data folder, then a default-handler line in mimeapps.list in the
 * configuration folder. The order matters on failure: a blocked first step leaves mimeapps.list
 * untouched, while a failed second step keeps the desktop entry. Since mimeapps.list also holds
 * the user's other choices, much of the checking is about changing one line and nothing else.
 */
#include "platform/url_scheme_registrar.h"

#include "models/exceptions.h"
#include "models/file_io.h"
#include "test_environment.h"

#include <QDir>

using namespace Qt::StringLiterals;
using tovrin::FileIo;
using tovrin::platform::UrlSchemeHandler;
using tovrin::platform::UrlSchemeRegistrar;

namespace {

const QString kEntryName = u"tovrinai-url-handler.desktop"_s;
const QString kDefaultLine = u"x-scheme-handler/tovrinai=tovrinai-url-handler.desktop"_s;

class UrlSchemeRegistrarTest : public tovrin::test::TestEnvironment
{
protected:
    void registerProgram(const QString &programPath)
    {
        UrlSchemeRegistrar::create()->registerScheme(
            UrlSchemeHandler{u"tovrinai"_s, u"Tovrin AI Studio"_s, programPath});
    }
    QString entryPath() const { return dataHome() + u"/applications/"_s + kEntryName; }
    QString mimeAppsPath() const { return configHome() + u"/mimeapps.list"_s; }

    // Gives back the first Exec line with its key, or a null string when there is none, which
    // matches no expected value in the tests.
    QString execLine() const
    {
        const QStringList lines = FileIo::readUtf8Strict(entryPath()).split(u'\n');
        for (const QString &line : lines) {
            if (line.startsWith(u"Exec="_s)) {
                return line;
            }
        }
        return {};
    }
};

TEST_F(UrlSchemeRegistrarTest, WritesDesktopEntryAndDefaultHandler)
{
    registerProgram(u"/opt/tovrin/tovrinaistudio"_s);

    // The whole text is compared, so order and the final line break count too. The adjacent
    // literals join into one before the u prefix and the _s suffix apply.
    EXPECT_EQ(FileIo::readUtf8Strict(entryPath()), u"[Desktop Entry]\n"
                                                   "Type=Application\n"
                                                   "Name=Tovrin AI Studio\n"
                                                   "Exec=\"/opt/tovrin/tovrinaistudio\" %u\n"
                                                   "MimeType=x-scheme-handler/tovrinai;\n"
                                                   "NoDisplay=true\n"
                                                   "Terminal=false\n"_s);
    // mimeapps.list did not exist before, so the group header is written along with the line.
    EXPECT_EQ(FileIo::readUtf8Strict(mimeAppsPath()),
              u"[Default Applications]\n"_s + kDefaultLine + u"\n"_s);
}

TEST_F(UrlSchemeRegistrarTest, ExecLineQuotesAndEscapesTheProgramPath)
{
    // The quoting rule escapes '"', '`', '$' and '\' inside the quotes; the string rule then
    // doubles every backslash again, and '%' is doubled so it never reads as a field code.
    const std::pair<QString, QString> cases[] = {
        {u"/home/u/Tovrin AI Studio/tovrinaistudio"_s,
         uR"(Exec="/home/u/Tovrin AI Studio/tovrinaistudio" %u)"_s},
        {u"/opt/a & b;c|d/app"_s, uR"(Exec="/opt/a & b;c|d/app" %u)"_s},
        {uR"(/opt/say "hi"/app)"_s, uR"(Exec="/opt/say \\"hi\\"/app" %u)"_s},
        {u"/opt/$HOME/`id`/app"_s, uR"(Exec="/opt/\\$HOME/\\`id\\`/app" %u)"_s},
        {uR"(/opt/back\slash/app)"_s, uR"(Exec="/opt/back\\\\slash/app" %u)"_s},
        {u"/opt/100%u/app"_s, uR"(Exec="/opt/100%%u/app" %u)"_s},
    };
    for (const auto &[programPath, expected] : cases) {
        SCOPED_TRACE(programPath.toStdString());
        // Registering again overwrites the entry, so execLine() sees this case's path and not the
        // one before.
        registerProgram(programPath);
        EXPECT_EQ(execLine(), expected);
    }
}

TEST_F(UrlSchemeRegistrarTest, MimeAppsKeepsEverythingButTheSchemeLine)
{
    struct Case
    {
        const char *name;
        QString before;
        QString after;
    };
    const QString line = kDefaultLine;
    // A new line goes right after the group's last entry, ahead of the blank line that parts it
    // from the next group. A missing group is added at the end after a blank line. With several
    // lines for the scheme, the first is rewritten in place and later ones go, also when spelled
    // with spaces around '='. The same key under [Added Associations] means something else and
    // stays. Added lines take the file's own line ending, so the CRLF case gains "\r\n".
    const Case cases[] = {
        {"group missing", u"# my settings\n[Added Associations]\ntext/plain=gedit.desktop;\n"_s,
         u"# my settings\n[Added Associations]\ntext/plain=gedit.desktop;\n\n"
         "[Default Applications]\n"_s
             + line + u"\n"_s},
        {"added after the group's last entry",
         u"[Default Applications]\ntext/html=firefox.desktop\n\n[Added Associations]\n"
         "image/png=eog.desktop;\n"_s,
         u"[Default Applications]\ntext/html=firefox.desktop\n"_s + line
             + u"\n\n[Added Associations]\nimage/png=eog.desktop;\n"_s},
        {"stale handler replaced, duplicate dropped, other groups untouched",
         u"[Added Associations]\nx-scheme-handler/tovrinai=other.desktop;\n"
         "[Default Applications]\nx-scheme-handler/tovrinai=old.desktop\n"
         "text/html=firefox.desktop\nx-scheme-handler/tovrinai = older.desktop\n"_s,
         u"[Added Associations]\nx-scheme-handler/tovrinai=other.desktop;\n"
         "[Default Applications]\n"_s
             + line + u"\ntext/html=firefox.desktop\n"_s},
        {"CRLF endings kept", u"[Default Applications]\r\ntext/html=firefox.desktop\r\n"_s,
         u"[Default Applications]\r\ntext/html=firefox.desktop\r\n"_s + line + u"\r\n"_s},
        {"no final line break", u"[Default Applications]\ntext/html=firefox.desktop"_s,
         u"[Default Applications]\ntext/html=firefox.desktop\n"_s + line + u"\n"_s},
        {"already registered", u"[Default Applications]\n"_s + line + u"\n"_s,
         u"[Default Applications]\n"_s + line + u"\n"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from fresh content keeps a case from seeing the result of the one before.
        FileIo::writeTextAtomic(mimeAppsPath(), c.before);
        registerProgram(u"/opt/tovrin/tovrinaistudio"_s);
        EXPECT_EQ(FileIo::readUtf8Strict(mimeAppsPath()), c.after);
    }
}

TEST_F(UrlSchemeRegistrarTest, FallsBackToHomeFoldersWithoutUsableXdgVariables)
{
    // The null string stands for an unset variable and is told apart by isNull(), as an empty
    // string would be a set one. A relative folder is ignored the same way.
    for (const QString &value : {QString(), u"relative/folder"_s}) {
        SCOPED_TRACE(value.toStdString());
        for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
            if (value.isNull()) {
                unsetEnv(name);
            } else {
                setEnv(name, value);
            }
        }
        registerProgram(u"/opt/tovrin/tovrinaistudio"_s);
        EXPECT_TRUE(FileIo::isFile(homePath() + u"/.local/share/applications/"_s + kEntryName));
        EXPECT_TRUE(FileIo::readUtf8Strict(homePath() + u"/.config/mimeapps.list"_s)
                        .contains(kDefaultLine));
        // Wiping the home folder keeps the second pass from succeeding on files the first one
        // wrote. It is made again because the next registration writes below it.
        QDir(homePath()).removeRecursively();
        QDir().mkpath(homePath());
    }
}

TEST_F(UrlSchemeRegistrarTest, UnreadableMimeAppsIsLeftAlone)
{
    // The bytes 0xff and 0xfe occur nowhere in valid UTF-8, so the file can't be decoded.
    // Rewriting it from a lossy decoding would damage the user's line.
    const QByteArray notUtf8 = "[Default Applications]\ntext/html=\xff\xfe.desktop\n";
    FileIo::writeBytesAtomic(mimeAppsPath(), notUtf8);

    EXPECT_THROW(registerProgram(u"/opt/tovrin/tovrinaistudio"_s), tovrin::FormatException);
    EXPECT_EQ(FileIo::readBytes(mimeAppsPath()), notUtf8);
    // The step before stays written.
    EXPECT_TRUE(FileIo::isFile(entryPath()));
}

TEST_F(UrlSchemeRegistrarTest, BlockedApplicationsFolderStopsBeforeMimeApps)
{
    // A regular file takes the place of the folder for the desktop entry, so the first step is the
    // one that fails.
    FileIo::writeTextAtomic(dataHome() + u"/applications"_s, u"a file, not a folder"_s);

    EXPECT_THROW(registerProgram(u"/opt/tovrin/tovrinaistudio"_s), tovrin::Exception);
    EXPECT_FALSE(FileIo::exists(mimeAppsPath()));
}

} // namespace
