// Benchmarks of the grep tool beside ripgrep on the same data: a generated tree of 100,000 small
// text files and one 50 MB log file. ripgrep runs on one thread, as the tool does, skipping
// nothing that the tool searches (no ignore files, hidden files included, the same extensions).
// The pattern matches rarely, so the result cap never ends a walk early.
#include "models/file_io.h"
#include "services/tools/file_functions_tool.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1000;
constexpr qint64 kLogBytes = 50LL * 1024 * 1024;
const QString kPattern = u"marker-[0-9]+-zebra"_s;
const QStringList kExtensions = {u"txt"_s, u"md"_s, u"py"_s, u"json"_s, u"log"_s};

QTemporaryDir *g_root = nullptr;

QString treePath()
{
    return g_root->filePath(u"tree"_s);
}

QString logPath()
{
    return g_root->filePath(u"big.log"_s);
}

// A plain write: the generated data needs no protection against a crash, and syncing 100,000
// files to disk would take minutes.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        qFatal("cannot write %s", qPrintable(path));
    }
}

// About 20 lines of 40 characters in each file; one file in a thousand holds the pattern.
void makeTree()
{
    static bool made = false;
    if (made) {
        return;
    }
    made = true;
    QByteArray body;
    for (int line = 0; line < 20; ++line) {
        body += "line " + QByteArray::number(line) + " of some ordinary text here, ok\n";
    }
    for (int folder = 0; folder < kFolders; ++folder) {
        const QString dir = treePath() + u"/d%1"_s.arg(folder);
        FileIo::ensureDirectory(dir);
        for (int file = 0; file < kFilesPerFolder; ++file) {
            const QString extension = kExtensions.at(file % kExtensions.size());
            QByteArray bytes = body;
            if (file == 500) {
                bytes += "found marker-" + QByteArray::number(folder) + "-zebra here\n";
            }
            writeFile(dir + u"/f%1.%2"_s.arg(file).arg(extension), bytes);
        }
    }
}

void makeLog()
{
    static bool made = false;
    if (made) {
        return;
    }
    made = true;
    QByteArray bytes;
    bytes.reserve(kLogBytes + 200);
    for (qint64 line = 0; bytes.size() < kLogBytes; ++line) {
        bytes += "2024-06-01T12:00:00.000Z INFO request id=" + QByteArray::number(line)
                 + " path=/api/items status=200 took=12ms\n";
        if (line % 100000 == 99999) {
            bytes += "2024-06-01T12:00:00.000Z WARN marker-" + QByteArray::number(line)
                     + "-zebra seen\n";
        }
    }
    writeFile(logPath(), bytes);
}

void runTool(benchmark::State &state, const QString &path)
{
    const FileFunctionsTool tool;
    for (auto _ : state) {
        const QString answer = QCoro::waitFor(tool.executeGrep(kPattern, path, false));
        if (!answer.startsWith(u"Matches for"_s) || answer.contains(u"[Result capped"_s)) {
            state.SkipWithError(answer.left(200).toUtf8().constData());
            break;
        }
    }
}

void runRipgrep(benchmark::State &state, const QString &path)
{
    const QString ripgrep = QStandardPaths::findExecutable(u"rg"_s);
    if (ripgrep.isEmpty()) {
        state.SkipWithError("ripgrep (rg) is not installed; scripts/setup installs it");
        return;
    }
    QStringList arguments{u"-j1"_s, u"--no-ignore"_s, u"--hidden"_s, u"--no-messages"_s};
    for (const QString &extension : kExtensions) {
        arguments << u"--iglob"_s << u"*."_s + extension;
    }
    arguments << u"-n"_s << u"-e"_s << kPattern << path;
    for (auto _ : state) {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(ripgrep, arguments);
        if (!process.waitForFinished(-1) || process.exitCode() != 0) {
            state.SkipWithError("ripgrep found nothing or failed");
            break;
        }
    }
}

void BM_GrepToolTree(benchmark::State &state)
{
    makeTree();
    runTool(state, treePath());
}
BENCHMARK(BM_GrepToolTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_RipgrepTree(benchmark::State &state)
{
    makeTree();
    runRipgrep(state, treePath());
}
BENCHMARK(BM_RipgrepTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_GrepToolLog(benchmark::State &state)
{
    makeLog();
    runTool(state, logPath());
}
BENCHMARK(BM_GrepToolLog)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_RipgrepLog(benchmark::State &state)
{
    makeLog();
    runRipgrep(state, logPath());
}
BENCHMARK(BM_RipgrepLog)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir root;
    g_root = &root;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
