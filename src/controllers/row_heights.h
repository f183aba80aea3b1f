#pragma once

#include <QObject>
#include <QStringView>
#include <QTimer>

#include <chrono>
#include <functional>
#include <vector>

namespace tovrin {

// The heights of a long list's rows at the width it is shown at, for views that lay out only what
// is in sight. A row's height is an estimate until the row is measured; measured heights are kept
// for the last few widths, so going back to a width (a pane dragged back, a scroll bar that comes
// and goes) measures nothing again. The view measures the rows it is about to show (measureNow);
// the others are measured in slices of bounded time on the event loop, so a long list never blocks
// the window, and heightsChanged follows each slice that changed a height.
class RowHeights final : public QObject
{
    Q_OBJECT

public:
    // A row's height at a width: exact (measure) or cheap (estimate).
    using Measure = std::function<int(qsizetype row, int width)>;

    static constexpr int kKeptWidths = 4;
    static constexpr std::chrono::milliseconds kSliceBudget{8};

    RowHeights(Measure measure, Measure estimate, QObject *parent = nullptr);

    // New content of count rows, of which the first kept are unchanged: those keep what was
    // measured of them at every width, the others are estimated again.
    void reset(qsizetype count, qsizetype kept = 0);
    // Heights at width from now on (a width under 1 counts as 1); false when it already was.
    bool setWidth(int width);
    int width() const;
    qsizetype count() const { return m_count; }

    // The row's height at the current width; 0 before a width was set.
    int height(qsizetype row) const;
    bool isMeasured(qsizetype row) const;
    // Every row is measured at the current width.
    bool isComplete() const;
    // Measures the rows first to last (clamped to the rows) that are not measured yet; true when
    // that changed a height.
    bool measureNow(qsizetype first, qsizetype last);

    // How many lines a text takes, roughly, in lines of charsPerLine characters: each line of it
    // at least one.
    static qsizetype estimatedLines(QStringView text, qsizetype charsPerLine);

Q_SIGNALS:
    void heightsChanged();

private:
    // The rows at one width: heights of the first rows (estimated or measured), the others
    // not yet estimated.
    struct AtWidth
    {
        int width = 0;
        std::vector<int> heights;
        std::vector<char> measured;
        qsizetype unmeasured = 0;
        // Where the next slice looks for an unmeasured row.
        qsizetype nextRow = 0;
    };

    AtWidth *current();
    const AtWidth *current() const;
    // Estimates the rows of the current width that have no height yet.
    void estimateRest();
    bool measureRow(AtWidth &at, qsizetype row);
    void scheduleSlice();
    void measureSlice();

    Measure m_measure;
    Measure m_estimate;
    qsizetype m_count = 0;
    // Most recently used first.
    std::vector<AtWidth> m_widths;
    QTimer m_slice;
};

} // namespace tovrin
