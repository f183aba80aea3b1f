/*
 * Keeps a height for each row at a few recently used widths, estimated first and measured later in
 * short timer slices, so the event loop can run in between. The front entry of m_widths is the
 * current width, and its heights and measured lists run in parallel by row. reset() and setWidth()
 * may come in either order; both fill in missing estimates and start the slices. measureNow()
 * handles a range at once and reports a change by its return value, while the slices emit
 * heightsChanged().
 */
#include "controllers/row_heights.h"

#include <QElapsedTimer>

#include <algorithm>

namespace tovrin {

RowHeights::RowHeights(Measure measure, Measure estimate, QObject *parent)
    : QObject(parent)
    , m_measure(std::move(measure))
    , m_estimate(std::move(estimate))
{
    // Each start gives one slice, so scheduleSlice() has to start the timer again while rows
    // remain.
    m_slice.setSingleShot(true);
    m_slice.setInterval(0);
    connect(&m_slice, &QTimer::timeout, this, &RowHeights::measureSlice);
}

RowHeights::AtWidth *RowHeights::current()
{
    return m_widths.empty() ? nullptr : &m_widths.front();
}

const RowHeights::AtWidth *RowHeights::current() const
{
    return m_widths.empty() ? nullptr : &m_widths.front();
}

void RowHeights::reset(qsizetype count, qsizetype kept)
{
    m_count = std::max<qsizetype>(0, count);
    kept = std::clamp<qsizetype>(kept, 0, m_count);
    for (AtWidth &at : m_widths) {
        // Every remembered width is cut, not just the current one, or old heights would return
        // with a later switch.
        if (qsizetype(at.heights.size()) > kept) {
            at.heights.resize(std::size_t(kept));
            at.measured.resize(std::size_t(kept));
        }
        // Rows without an entry yet count as unmeasured too: 10 rows with 4 kept, 3 of them
        // measured, leave 7.
        at.unmeasured = m_count - std::count(at.measured.begin(), at.measured.end(), char(1));
        at.nextRow = 0;
    }
    estimateRest();
    scheduleSlice();
}

bool RowHeights::setWidth(int width)
{
    width = std::max(1, width);
    if (const AtWidth *at = current(); at && at->width == width) {
        return false;
    }
    const auto known = std::find_if(m_widths.begin(), m_widths.end(),
                                    [width](const AtWidth &at) { return at.width == width; });
    if (known != m_widths.end()) {
        // Moves the found entry to the front and keeps the others in order, so the last is the
        // least recently used: 300, 500, 400 becomes 400, 300, 500.
        std::rotate(m_widths.begin(), known, known + 1);
    } else {
        AtWidth at;
        at.width = width;
        at.unmeasured = m_count;
        m_widths.insert(m_widths.begin(), std::move(at));
        if (m_widths.size() > std::size_t(kKeptWidths)) {
            m_widths.pop_back();
        }
    }
    // A known width needs this too, as reset() may have cut or outgrown its lists while another
    // width was current.
    estimateRest();
    scheduleSlice();
    return true;
}

int RowHeights::width() const
{
    const AtWidth *at = current();
    return at ? at->width : 0;
}

void RowHeights::estimateRest()
{
    AtWidth *at = current();
    if (!at) {
        return;
    }
    at->heights.reserve(std::size_t(m_count));
    at->measured.reserve(std::size_t(m_count));
    for (qsizetype row = qsizetype(at->heights.size()); row < m_count; ++row) {
        at->heights.push_back(m_estimate(row, at->width));
        at->measured.push_back(0);
    }
}

int RowHeights::height(qsizetype row) const
{
    const AtWidth *at = current();
    if (!at || row < 0 || row >= qsizetype(at->heights.size())) {
        return 0;
    }
    return at->heights[std::size_t(row)];
}

bool RowHeights::isMeasured(qsizetype row) const
{
    const AtWidth *at = current();
    return at && row >= 0 && row < qsizetype(at->measured.size())
           && at->measured[std::size_t(row)] != 0;
}

bool RowHeights::isComplete() const
{
    const AtWidth *at = current();
    return at && at->unmeasured == 0;
}

bool RowHeights::measureRow(AtWidth &at, qsizetype row)
{
    // The row must be in range and not yet measured, or the unmeasured count would go wrong.
    const int height = m_measure(row, at.width);
    const bool changed = height != at.heights[std::size_t(row)];
    at.heights[std::size_t(row)] = height;
    at.measured[std::size_t(row)] = 1;
    --at.unmeasured;
    return changed;
}

bool RowHeights::measureNow(qsizetype first, qsizetype last)
{
    AtWidth *at = current();
    if (!at) {
        return false;
    }
    first = std::max<qsizetype>(0, first);
    // The range includes last; with 10 rows, -3 to 20 becomes 0 to 9.
    last = std::min(last, m_count - 1);
    bool changed = false;
    for (qsizetype row = first; row <= last; ++row) {
        if (at->measured[std::size_t(row)] == 0) {
            // The call stands left of the ||, since otherwise the first change would stop later
            // rows from being measured.
            changed = measureRow(*at, row) || changed;
        }
    }
    return changed;
}

void RowHeights::scheduleSlice()
{
    // Without a width isComplete() is false, so that case needs its own test to stop the timer.
    if (isComplete() || !current()) {
        m_slice.stop();
    } else if (!m_slice.isActive()) {
        m_slice.start();
    }
}

void RowHeights::measureSlice()
{
    AtWidth *at = current();
    if (!at) {
        return;
    }
    QElapsedTimer spent;
    spent.start();
    bool changed = false;
    qsizetype row = at->nextRow;
    for (; row < m_count && at->unmeasured > 0; ++row) {
        if (at->measured[std::size_t(row)] != 0) {
            continue;
        }
        changed = measureRow(*at, row) || changed;
        // Checked after measuring, so a slice always gets at least one row done, however slow it
        // is.
        if (spent.nsecsElapsed() >= std::chrono::nanoseconds(kSliceBudget).count()) {
            // The break skips the loop's own increment; without this the next slice would start at
            // the row just measured.
            ++row;
            break;
        }
    }
    // Rows measured out of order (measureNow) are skipped; a row left behind is looked for
    // from the start.
    at->nextRow = row < m_count ? row : 0;
    // Comes before the signal, so a listener that calls reset() or setWidth() has the last word on
    // the timer.
    scheduleSlice();
    if (changed) {
        Q_EMIT heightsChanged();
    }
}

qsizetype RowHeights::estimatedLines(QStringView text, qsizetype charsPerLine)
{
    charsPerLine = std::max<qsizetype>(1, charsPerLine);
    qsizetype lines = 0;
    qsizetype run = 0;
    for (const QChar c : text) {
        if (c == u'\n') {
            // Rounds up, and a blank line still counts as one. At 4 characters per line,
            // "abcdef\n\nab" gives 2 + 1 + 1 = 4.
            lines += std::max<qsizetype>(1, (run + charsPerLine - 1) / charsPerLine);
            run = 0;
        } else {
            ++run;
        }
    }
    return lines + std::max<qsizetype>(1, (run + charsPerLine - 1) / charsPerLine);
}

} // namespace tovrin
