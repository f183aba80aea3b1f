// Benchmark of opening files in the file editor pane: a 10 MB text file of 100-character lines
// and a 10 MB JSON file on one line (both opened read-only in parts), and a 2 MiB text file (the
// largest that opens for editing). Measures the time from setting the inputs to the first paint
// of the text, and the longest gap between ticks of a 5 ms repeating timer meanwhile. Targets:
// 500 ms and 50 ms for the 10 MB files, 300 ms and 150 ms for the 2 MiB file. Offscreen.
#include "bench_environment.h"
#include "controllers/panes/agent_file_panel_rules.h"
#include "models/agent.h"
#include "models/file_io.h"
#include "models/singletons.h"
#include "services/config/app_paths.h"
#include "ui/panes/agent_file_panel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QPlainTextEdit>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

const QString kAgent = u"1718000000000001"_s;

struct FileCase
{
    const char *fileName;
    QByteArray (*make)();
};

QByteArray textLines(qint64 bytes)
{
    QByteArray text;
    text.reserve(bytes);
    for (qint64 i = 0; text.size() + 100 <= bytes; ++i) {
        QByteArray line = QByteArray::number(i).rightJustified(8, '0') + ' ';
        line += QByteArray(99 - line.size(), char('a' + i % 26));
        text += line + '\n';
    }
    return text;
}

QByteArray tenMegabyteText()
{
    return textLines(10 * 1000 * 1000);
}

QByteArray tenMegabyteJson()
{
    QByteArray json = "[";
    for (int i = 0; json.size() < 10 * 1000 * 1000; ++i) {
        json += "{\"id\":" + QByteArray::number(i) + ",\"name\":\"item " + QByteArray::number(i)
                + "\",\"price\":" + QByteArray::number(i % 1000) + ".5,\"tags\":[\"a\",\"b\"]},";
    }
    json += "{}]";
    return json;
}

QByteArray editableText()
{
    return textLines(kEditableFileBytes);
}

const FileCase kCases[] = {
    {"lines_10mb.txt", &tenMegabyteText},
    {"one_line_10mb.json", &tenMegabyteJson},
    {"lines_2mib.txt", &editableText},
};

std::shared_ptr<Agent> prepareFiles()
{
    qputenv("TOVRINAI_AGENTS_ROOT", bench::temporaryRoot().filePath(u"agents"_s).toUtf8());
    Singletons::resetAll();
    AppPaths &paths = AppPaths::instance();
    for (const FileCase &file : kCases) {
        const QString path = AppPaths::join(AppPaths::join(paths.agentRootPath(kAgent), u"files"_s),
                                            QString::fromLatin1(file.fileName));
        if (!QFile::exists(path)) {
            FileIo::writeBytesAtomic(path, file.make());
        }
    }
    return std::make_shared<Agent>(kAgent, u"Writer"_s, Timestamp::now());
}

// Ends loop at the editor's first paint with text in it.
class TextPaint final : public QObject
{
public:
    TextPaint(QPlainTextEdit *editor, QEventLoop *loop)
        : m_editor(editor)
        , m_loop(loop)
    {
        editor->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_editor->document()->isEmpty()) {
            m_loop->quit();
        }
        return false;
    }

private:
    QPlainTextEdit *m_editor;
    QEventLoop *m_loop;
};

// The longest gap between the ticks of a 5 ms repeating timer.
class TickGaps final
{
public:
    TickGaps()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, m_since.nsecsElapsed());
            m_since.restart();
        });
        m_since.start();
        m_timer.start();
    }
    qint64 longest() const { return std::max(m_longest, m_since.nsecsElapsed()); }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};

void BM_AgentFilePanelOpen(benchmark::State &state)
{
    const std::shared_ptr<Agent> agent = prepareFiles();
    const FileCase &file = kCases[state.range(0)];
    state.SetLabel(file.fileName);
    qint64 longestGap = 0;
    for (auto _ : state) {
        ui::AgentFilePanel panel(AppPaths::instance(), {}, {}, {});
        panel.resize(900, 700);
        panel.show();
        QCoreApplication::processEvents();
        QElapsedTimer open;
        QEventLoop loop;
        TextPaint painted(panel.editor(), &loop);
        TickGaps gaps;
        open.start();
        panel.setInputs(agent, QString::fromLatin1(file.fileName), QString(), 0, nullptr);
        loop.exec();
        const qint64 elapsed = open.nsecsElapsed();
        state.SetIterationTime(std::chrono::duration<double>(elapsed / 1e9).count());
        longestGap = std::max(longestGap, gaps.longest());
    }
    state.counters["longest gap ms"] = double(longestGap) / 1e6;
}
BENCHMARK(BM_AgentFilePanelOpen)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(2);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
