/*
 * Judges a picture of a window against the window's live widgets. problemsUnder() collects the
 * visible controls, works out where each one's text lies and whether it fits, then reads the
 * contrast from the image's pixels at that place. The per-widget helpers fill a TextItem in the
 * widget's own coordinates; the caller moves its area into window coordinates, and inkIn() scales
 * that to image pixels. The picture must therefore show the same window in the layout its widgets
 * still have. elidedUnder() works without a picture and only lists texts that are shown shortened.
 */
#include "readability_check.h"

#include "ui/widgets/elided_combo_box.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/icon_view.h"
#include "ui/widgets/pill.h"
#include "ui/widgets/text_block.h"
#include "ui/widgets/toggle_switch.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Qt::StringLiterals;

namespace tovrin::test {

namespace {

using ui::ElidedComboBox;
using ui::ElidedLabel;
using ui::IconView;
using ui::Pill;
using ui::TextBlock;
using ui::ToggleSwitch;

// Bold text from 14 pt (18.67 logical pixels at 96 dots per inch) is large text.
constexpr double kLargeTextPixels = 14.0 * 96.0 / 72.0;
// WCAG's level AA limit for text of normal size. Large text that is not bold is held to it as
// well, since isLargeBold() asks for both.
constexpr double kNormalContrast = 4.5;
constexpr double kLargeBoldContrast = 3.0;
// Marks of controls (WCAG's non-text contrast).
constexpr double kMarkContrast = 3.0;
// Item views hold at most this many rows worth judging in one picture.
constexpr int kMostRows = 400;

// One run of text a control shows.
struct TextItem
{
    const QWidget *widget = nullptr;
    QString text;
    // Where the text is drawn, in window coordinates.
    QRect area;
    // Decides which contrast limit applies. It starts as the widget's font and is replaced for
    // widgets that draw their text in a style of their own.
    QFont font;
    bool enabled = true;
    // Why the text does not fit, empty when it does.
    QString fitProblem;
};

// mapTo() needs window to be the widget itself or one of its ancestors.
QRect rectIn(const QWidget *window, const QWidget *widget)
{
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

// The parent has to be asked, because a scroll area has other child widgets besides the viewport,
// and those do not scroll.
bool isScrollViewport(const QWidget *widget)
{
    const auto *area = qobject_cast<const QAbstractScrollArea *>(widget->parentWidget());
    return area && area->viewport() == widget;
}

// Compares by class name, so no WebEngine header or library is needed here. The walk up the
// parents also catches the widgets inside the view.
bool isWebContent(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (w->inherits("QWebEngineView")) {
            return true;
        }
    }
    return false;
}

// What of widget the window shows, and the first box around it (other than a scrolling
// viewport, whose content may scroll out of sight) that cuts it.
struct Shown
{
    // In window coordinates; empty when nothing of the widget is in sight.
    QRect rect;
    // Stays null when the widget is whole or only scrolled away, which is how callers tell a
    // layout fault from scrolling.
    const QWidget *cutBy = nullptr;
};

// part is in widget's coordinates: the whole widget unless given.
Shown shownPart(const QWidget *window, const QWidget *widget, std::optional<QRect> part = {})
{
    Shown shown{part ? part->translated(widget->mapTo(window, QPoint(0, 0)))
                     : rectIn(window, widget),
                nullptr};
    // An area reaching past its own widget is trimmed first, so that the excess is not blamed on a
    // box further out.
    shown.rect &= rectIn(window, widget);
    for (const QWidget *outer = widget->parentWidget(); outer; outer = outer->parentWidget()) {
        const QRect kept = shown.rect & rectIn(window, outer);
        // A pane's scroll area scrolls up and down only: what it cuts at its sides stays out of
        // reach. Lists, tables and editors scroll both ways.
        const QRect outerRect = rectIn(window, outer);
        // Content above or below the box is out of sight by scrolling, wherever its sides lie.
        // With a box from y 0 to 199 and a part starting at y 300, level is false and no sideways
        // cut is counted.
        const bool level =
            shown.rect.top() <= outerRect.bottom() && shown.rect.bottom() >= outerRect.top();
        const bool cutSideways =
            level
            && (shown.rect.left() < outerRect.left() || shown.rect.right() > outerRect.right());
        // In a viewport 300 px wide at x 0, a label from x 250 to 349 passes the right edge at
        // 299. Inside a QScrollArea that is a cut; inside a list or an editor it counts as
        // scrolled away.
        const bool scrolledAway =
            isScrollViewport(outer)
            && (!cutSideways || !qobject_cast<const QScrollArea *>(outer->parentWidget()));
        // The innermost box that cuts is kept, as it is the one to mend in the layout.
        if (kept != shown.rect && !shown.cutBy && !scrolledAway) {
            shown.cutBy = outer;
        }
        // The rectangle shrinks at scrolling viewports too. Once it is empty it stays so, and
        // boxes further out find nothing left to cut.
        shown.rect = kept;
        // Boxes outside the window are not in the picture, and mapTo() could not map them to it.
        if (outer == window) {
            break;
        }
    }
    return shown;
}

QString shortText(QString text)
{
    // Line breaks become spaces so that a finding stays on one line. A text of 49 characters keeps
    // 47 and gains the ellipsis, 48 in all.
    text.replace(u'\n', u' ');
    return text.size() > 48 ? text.left(47) + u"\u2026"_s : text;
}

QString nameOf(const QWidget *widget)
{
    QString name = QString::fromLatin1(widget->metaObject()->className());
    // Drops the namespaces: "a::b::Pill" becomes "Pill". Without a colon lastIndexOf() gives -1,
    // and mid(0) keeps the whole name.
    name = name.mid(name.lastIndexOf(u':') + 1);
    if (!widget->objectName().isEmpty()) {
        name += u'#' + widget->objectName();
    }
    return name;
}

QString where(const QRect &rect)
{
    return u"at %1,%2 %3x%4"_s.arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

// The text without the mnemonic marks of buttons ("&Save" shows "Save").
QString withoutMnemonics(QString text)
{
    // A doubled ampersand stands for a real one and is parked as a control character while the
    // single ones go: "Cut && &Paste" becomes "Cut & Paste".
    text.replace(u"&&"_s, u"\x01"_s);
    text.remove(u'&');
    text.replace(u'\x01', u'&');
    return text;
}

QString plainTextOf(const QLabel *label)
{
    const QString text = label->text();
    // Follows QLabel's own choice for AutoText. Left in, the tags would be measured as text and
    // would raise the character count that inkIn() uses.
    const bool rich = label->textFormat() == Qt::RichText
                      || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    if (!rich) {
        return text;
    }
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

// Progress texts end in an ellipsis of their own ("Loading…").
bool endsLikeProgress(const QString &text)
{
    // Expects a text that does end in an ellipsis, since something is chopped in either case:
    // three characters for "...", otherwise one. "Loading…" leaves "Loading" and passes,
    // "Descrip…" leaves "Descrip" and does not.
    QString stem = text;
    stem.chop(text.endsWith(u"..."_s) ? 3 : 1);
    return stem.trimmed().endsWith(u"ing"_s, Qt::CaseInsensitive);
}

bool endsWithEllipsis(const QString &text)
{
    return text.endsWith(u'\u2026') || text.endsWith(u"..."_s);
}

// A text cut by its owner (an ellipsis at the end) must carry the whole text as its tooltip.
QString elisionProblem(const QWidget *widget, const QString &shown)
{
    // An empty result means no problem, as in TextItem::fitProblem.
    if (endsWithEllipsis(shown) && !endsLikeProgress(shown) && widget->toolTip().isEmpty()) {
        return u"ends with an ellipsis without the whole text as its tooltip"_s;
    }
    return {};
}

void labelItem(const QLabel *label, TextItem &item)
{
    item.text = plainTextOf(label);
    const QRect contents = label->contentsRect();
    const QFontMetrics metrics(label->font());
    QSize size;
    if (label->wordWrap()) {
        // The height the text takes at the label's present width. One pixel of rounding is
        // allowed: 40 needed in a label 39 high passes, 41 is reported.
        const int needed = label->heightForWidth(label->width());
        size = QSize(contents.width(), std::min(contents.height(), needed));
        if (needed > label->height() + 1) {
            item.fitProblem =
                u"wrapped text needs %1 px of height, has %2"_s.arg(needed).arg(label->height());
        }
    } else {
        // Without word wrap the minimum size hint covers the whole text with the label's margins,
        // so it is compared with the full label. The size measured next is only for the place of
        // the text.
        const QSize needed = label->minimumSizeHint();
        size = metrics.boundingRect(QRect(), Qt::TextExpandTabs, item.text).size();
        size = size.boundedTo(contents.size());
        // Width goes first, so a label too small both ways reports its width alone.
        if (needed.width() > label->width() + 1) {
            item.fitProblem =
                u"needs %1 px of width, has %2"_s.arg(needed.width()).arg(label->width());
        } else if (needed.height() > label->height() + 1) {
            item.fitProblem =
                u"needs %1 px of height, has %2"_s.arg(needed.height()).arg(label->height());
        }
    }
    // A measured lack of room outranks a missing tooltip, because an item carries one problem.
    if (item.fitProblem.isEmpty()) {
        item.fitProblem = elisionProblem(label, item.text);
    }
    // For right-to-left layouts left turns into right here. The area has to lie on the drawn text,
    // or inkIn() would sample an empty part of the label and find no ink.
    const Qt::Alignment alignment =
        QStyle::visualAlignment(label->layoutDirection(), label->alignment());
    item.area = QStyle::alignedRect(label->layoutDirection(), alignment, size, contents);
}

void checkableItem(const QAbstractButton *button, bool radio, TextItem &item)
{
    // The style is asked for the sizes, since the mark's width and its gap to the text differ
    // between styles and between radio buttons and check boxes.
    const QStyle *style = button->style();
    const int indicator = style->pixelMetric(
        radio ? QStyle::PM_ExclusiveIndicatorWidth : QStyle::PM_IndicatorWidth, nullptr, button);
    const int spacing = style->pixelMetric(radio ? QStyle::PM_RadioButtonLabelSpacing
                                                 : QStyle::PM_CheckBoxLabelSpacing,
                                           nullptr, button);
    const QFontMetrics metrics(button->font());
    const int left = indicator + spacing;
    const int advance = metrics.horizontalAdvance(item.text);
    // With a mark of 16, a gap of 6 and a button 100 wide, the text starts at 22 and has 78 px. An
    // advance of 79 still passes, 80 is reported.
    if (advance > button->width() - left + 1) {
        item.fitProblem =
            u"needs %1 px beside its mark, has %2"_s.arg(advance).arg(button->width() - left);
    }
    const int height = std::min(metrics.height(), button->height());
    // The inner maximum keeps the upper bound of std::clamp from falling below the lower one,
    // which would be undefined. A button narrower than its mark gets an empty area.
    item.area = QRect(left, (button->height() - height) / 2,
                      std::clamp(advance, 0, std::max(0, button->width() - left)), height);
}

void buttonItem(const QAbstractButton *button, TextItem &item)
{
    item.text = withoutMnemonics(button->text());
    // Radio buttons and check boxes are taken out first: their text stands beside a mark, so the
    // padding assumed below does not fit them.
    if (qobject_cast<const QRadioButton *>(button)) {
        checkableItem(button, true, item);
        return;
    }
    if (qobject_cast<const QCheckBox *>(button)) {
        checkableItem(button, false, item);
        return;
    }
    const QFontMetrics metrics(button->font());
    const bool hasIcon = !button->icon().isNull();
    // An icon takes its width and a gap of 4 from the room for the text.
    const int iconWidth = hasIcon ? button->iconSize().width() + 4 : 0;
    const int needed = metrics.horizontalAdvance(item.text) + iconWidth;
    // An estimate of the padding, smaller for tool buttons. A push button 80 px wide has 72; a 16
    // px icon with its gap uses 20, which leaves 52 for the text.
    const int room = button->width() - (qobject_cast<const QToolButton *>(button) ? 4 : 8);
    if (needed > room) {
        item.fitProblem = u"needs %1 px for its text, has %2"_s.arg(needed).arg(room);
    } else if (metrics.height() > button->height()) {
        item.fitProblem =
            u"needs %1 px of height, has %2"_s.arg(metrics.height()).arg(button->height());
    } else {
        item.fitProblem = elisionProblem(button, item.text);
    }
    // Where the text lies depends on the button's style sheet: the inside of the button, clear
    // of its border, stands for it.
    const QRect inside = button->rect().adjusted(3, 3, -3, -3);
    // A button no more than 6 px wide or high has no inside left after 3 px off each side, so its
    // whole rectangle is used.
    item.area = inside.isEmpty() ? button->rect() : inside;
}

void lineEditItem(const QLineEdit *field, TextItem &item)
{
    // displayText() is what the field draws, such as the mask characters of a password. No fit
    // problem is set for a field, because it scrolls a text that is too long.
    item.text = field->text().isEmpty() ? field->placeholderText() : field->displayText();
    const QFontMetrics metrics(field->font());
    // The inset keeps the frame's pixels out of the colours that inkIn() counts.
    const QRect inside = field->rect().adjusted(8, 4, -8, -4);
    const int width = std::min(metrics.horizontalAdvance(item.text) + 2, inside.width());
    const int height = std::min(metrics.height(), inside.height());
    const Qt::Alignment horizontal = field->alignment() & Qt::AlignHorizontal_Mask;
    // An alignment that is neither right nor centred is treated as left. The width was limited to
    // the inside before, so the area does not start left of it.
    const int left = horizontal & Qt::AlignRight     ? inside.right() - width
                     : horizontal & Qt::AlignHCenter ? inside.center().x() - width / 2
                                                     : inside.left();
    item.area = QRect(left, inside.center().y() - height / 2, width, height);
}

void comboItem(const QComboBox *combo, TextItem &item)
{
    item.text = combo->currentText();
    const QFontMetrics metrics(combo->font());
    // The style sheet's padding (10) on the left, the arrow's column (about 24) on the right.
    const QRect inside = combo->rect().adjusted(8, 4, -26, -4);
    if (const auto *elided = qobject_cast<const ElidedComboBox *>(combo)) {
        // The shortened text is what the picture shows, so it replaces the entry for measuring and
        // for contrast. The tooltip must equal the whole entry here; any other tooltip does not
        // count.
        item.text = elided->shownText();
        if (item.text != combo->currentText() && combo->toolTip() != combo->currentText()) {
            item.fitProblem = u"elided without the whole entry as its tooltip"_s;
        }
    }
    const int advance = metrics.horizontalAdvance(item.text);
    // Measures the shown text, so an entry that was shortened to fit is not reported for its full
    // width.
    if (item.fitProblem.isEmpty() && advance > inside.width() + 2) {
        item.fitProblem = u"needs %1 px for its text, has %2"_s.arg(advance).arg(inside.width());
    } else if (item.fitProblem.isEmpty() && item.text == combo->currentText()) {
        // Reached only for an entry shown whole: it may carry an ellipsis of its own, and that is
        // held to the general tooltip rule. A shortened entry was judged above.
        item.fitProblem = elisionProblem(combo, item.text);
    }
    item.area = QRect(inside.left(), inside.center().y() - metrics.height() / 2,
                      std::min(advance + 2, inside.width()), metrics.height());
}

void elidedLabelItem(const ElidedLabel *label, TextItem &item)
{
    item.text = label->shownText();
    // The label draws with its text style laid over the widget's font, so measuring with the plain
    // font would give wrong sizes and perhaps the wrong contrast limit.
    const QFontMetrics metrics(label->textStyle().apply(label->font()));
    item.font = label->textStyle().apply(label->font());
    // Shown and full text differ exactly when something was left out; then the tooltip must hold
    // the full text word for word.
    if (item.text != label->text() && label->toolTip() != label->text()) {
        item.fitProblem = u"elided without the whole text as its tooltip"_s;
    } else if (metrics.height() > label->height() + 1) {
        item.fitProblem =
            u"needs %1 px of height, has %2"_s.arg(metrics.height()).arg(label->height());
    }
    const int height = std::min(metrics.height(), label->height());
    item.area = QRect(0, (label->height() - height) / 2,
                      std::min(metrics.horizontalAdvance(item.text), label->width()), height);
}

void pillItem(const Pill *pill, TextItem &item)
{
    item.text = pill->text();
    item.font = pill->labelFont();
    const QSize needed = pill->sizeHint();
    // A pill that is too narrow is accepted when its tooltip repeats the text. The size hint
    // covers the whole pill, so it is compared with the full width.
    if (needed.width() > pill->width() + 1 && pill->toolTip() != pill->text()) {
        item.fitProblem =
            u"needs %1 px, has %2, without the whole text as its tooltip"_s.arg(needed.width())
                .arg(pill->width());
    }
    // Past the dot, inside the rounded ends.
    item.area = pill->rect().adjusted(19, 3, -6, -3);
}

void textBlockItem(const TextBlock *block, TextItem &item)
{
    item.text = block->text();
    item.font = block->textStyle().apply(block->font());
    const int needed = block->heightForWidth(block->width());
    // A block cut to its lines with a link below (such as "Show more") opens the rest itself.
    if (block->isElided()) {
        // Either way to the rest is enough, a tooltip or a link; only a block with neither is
        // reported.
        if (block->toolTip().isEmpty() && block->linkText().isEmpty()) {
            item.fitProblem = u"cut to %1 line(s) without the whole text as its tooltip"_s.arg(
                block->maximumLines());
        }
    } else if (needed > block->height() + 1) {
        item.fitProblem = u"needs %1 px of height, has %2"_s.arg(needed).arg(block->height());
    }
    // Bounded by the text's ideal width and the block's height, so that empty space beside or
    // below the text is left out.
    item.area = QRect(0, 0, block->idealWidth(block->width()), std::min(needed, block->height()));
}

void textEditItem(const QAbstractScrollArea *editor, const QString &text, qreal documentHeight,
                  TextItem &item)
{
    item.text = text;
    // The viewport's position is relative to the editor, which puts the area in the editor's
    // coordinates like those of the other items.
    const QRect viewport(editor->viewport()->pos(), editor->viewport()->size());
    // A short text in a tall editor is judged only as far down as the document reaches; a long one
    // over the whole viewport. Editors scroll, so no fit problem is set.
    const int height = std::min(viewport.height(), int(std::ceil(documentHeight)));
    item.area = QRect(viewport.topLeft(), QSize(viewport.width(), height)).adjusted(2, 2, -2, -2);
}

// The text a control shows, if any.
std::optional<TextItem> textItemOf(const QWidget *widget)
{
    // Defaults for every kind; the helper for the kind found fills in the text and area and may
    // replace the font. No value comes back when there is nothing to read.
    TextItem item;
    item.widget = widget;
    item.font = widget->font();
    item.enabled = widget->isEnabled();
    if (const auto *label = qobject_cast<const QLabel *>(widget)) {
        if (label->text().trimmed().isEmpty()) {
            return std::nullopt;
        }
        labelItem(label, item);
    } else if (const auto *button = qobject_cast<const QAbstractButton *>(widget)) {
        const auto *tool = qobject_cast<const QToolButton *>(widget);
        // A tool button in icon-only style can still have a text, but does not draw it. Looking
        // for its ink would measure the icon.
        if (qobject_cast<const ToggleSwitch *>(widget) || button->text().trimmed().isEmpty()
            || (tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly)) {
            return std::nullopt;
        }
        buttonItem(button, item);
    } else if (const auto *field = qobject_cast<const QLineEdit *>(widget)) {
        if (field->text().isEmpty() && field->placeholderText().isEmpty()) {
            return std::nullopt;
        }
        lineEditItem(field, item);
    } else if (const auto *combo = qobject_cast<const QComboBox *>(widget)) {
        // An editable combo box shows its text in a QLineEdit of its own. That is a child widget,
        // so the walk over the widgets meets it and judges it there.
        if (combo->isEditable() || combo->currentText().isEmpty()) {
            return std::nullopt;
        }
        comboItem(combo, item);
    } else if (const auto *elided = qobject_cast<const ElidedLabel *>(widget)) {
        if (elided->text().trimmed().isEmpty()) {
            return std::nullopt;
        }
        elidedLabelItem(elided, item);
    } else if (const auto *pill = qobject_cast<const Pill *>(widget)) {
        if (pill->text().isEmpty()) {
            return std::nullopt;
        }
        pillItem(pill, item);
    } else if (const auto *block = qobject_cast<const TextBlock *>(widget)) {
        if (block->text().trimmed().isEmpty()) {
            return std::nullopt;
        }
        textBlockItem(block, item);
    } else if (const auto *plain = qobject_cast<const QPlainTextEdit *>(widget)) {
        if (plain->document()->isEmpty()) {
            return std::nullopt;
        }
        // The layout of a plain text document gives its height in lines, not pixels: 12 lines at a
        // spacing of 17 px make 204 px.
        const qreal lineHeight = QFontMetricsF(plain->font()).lineSpacing();
        textEditItem(plain, plain->toPlainText(),
                     plain->document()->documentLayout()->documentSize().height() * lineHeight,
                     item);
    } else if (const auto *rich = qobject_cast<const QTextEdit *>(widget)) {
        if (rich->document()->isEmpty()) {
            return std::nullopt;
        }
        // A rich text document gives its height in pixels already, so nothing is multiplied here.
        textEditItem(rich, rich->toPlainText(), rich->document()->size().height(), item);
    } else {
        return std::nullopt;
    }
    return item;
}

bool isControl(const QWidget *widget)
{
    // A label with neither text nor picture draws nothing to read, so it may lie over other
    // controls without counting as an overlap.
    if (const auto *label = qobject_cast<const QLabel *>(widget)) {
        return !label->text().trimmed().isEmpty() || !label->pixmap().isNull();
    }
    // A header is a QAbstractItemView too and would be accepted below, so it has to be turned away
    // first.
    if (qobject_cast<const QHeaderView *>(widget) || qobject_cast<const QScrollBar *>(widget)) {
        return false;
    }
    // Wider than textItemOf(): spin boxes, progress bars, icons and item views give no text item,
    // yet they still must not be cut or overlapped.
    return qobject_cast<const QAbstractButton *>(widget) || qobject_cast<const QLineEdit *>(widget)
           || qobject_cast<const QComboBox *>(widget)
           || qobject_cast<const QAbstractSpinBox *>(widget)
           || qobject_cast<const QTextEdit *>(widget)
           || qobject_cast<const QPlainTextEdit *>(widget)
           || qobject_cast<const QAbstractItemView *>(widget)
           || qobject_cast<const QProgressBar *>(widget)
           || qobject_cast<const ElidedLabel *>(widget) || qobject_cast<const Pill *>(widget)
           || qobject_cast<const TextBlock *>(widget) || qobject_cast<const IconView *>(widget);
}

bool isLargeBold(const QFont &font)
{
    // QFontInfo gives the font in real use, with a size in whole pixels. The limit is 18.67 less
    // 0.5, so 19 px counts as large and 18 px does not.
    return QFontInfo(font).pixelSize() >= kLargeTextPixels - 0.5 && font.weight() >= QFont::Bold;
}

// The rows of an item view that are in sight, with their texts.
void collectRows(const QAbstractItemView *view, const QModelIndex &parent,
                 std::vector<QModelIndex> &rows)
{
    // The view must have a model; the caller checks that before the first call.
    const QAbstractItemModel *model = view->model();
    const auto *tree = qobject_cast<const QTreeView *>(view);
    const QRect viewport = view->viewport()->rect();
    // The limit is tested once for each row and its cells are then added together, so the list can
    // pass it by part of a row. The list is shared by the recursion, which makes the limit hold
    // for the whole tree.
    for (int row = 0; row < model->rowCount(parent) && int(rows.size()) < kMostRows; ++row) {
        for (int column = 0; column < model->columnCount(parent); ++column) {
            const QModelIndex index = model->index(row, column, parent);
            // visualRect() is in viewport coordinates, like the rectangle it is compared with.
            if (view->visualRect(index).intersects(viewport)) {
                rows.push_back(index);
            }
        }
        const QModelIndex first = model->index(row, 0, parent);
        // Children hang under the first column. Collapsed branches are skipped as they are not
        // drawn, and lists and tables stop at the top level because tree is null for them.
        if (tree && tree->isExpanded(first) && model->hasChildren(first)) {
            collectRows(view, first, rows);
        }
    }
}

} // namespace

// The window must stay alive while problemsUnder() is in use. The image needs 32 bits per pixel,
// since inkIn() reads its lines as QRgb and nothing is converted here.
ReadabilityCheck::ReadabilityCheck(const QWidget *window, QImage image)
    : m_window(window)
    , m_image(std::move(image))
{
}

// WCAG's contrast ratio. The order of the colours does not matter: equal colours give 1, black and
// white give 1.05 / 0.05 = 21.
double ReadabilityCheck::contrastRatio(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &colour) {
        const auto channel = [](double value) {
            // Undoes the sRGB curve, because luminance adds up linear light. The grey #808080 is
            // 0.502 and becomes about 0.216, which against white gives 1.05 / 0.266, or 3.95.
            return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF())
               + 0.0722 * channel(colour.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The 0.05 stands for stray light and also keeps black from causing a division by zero.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::optional<InkColours> ReadabilityCheck::inkIn(QRect area, qsizetype glyphs,
                                                  std::optional<QColor> given) const
{
    const qreal ratio = m_image.devicePixelRatio();
    // From logical to image pixels: at a ratio of 2, an area at 10,20 of 50x10 becomes 20,40 of
    // 100x20. Clipping to the image keeps the scan lines and columns read below in range.
    const QRect pixels = QRect(qRound(area.x() * ratio), qRound(area.y() * ratio),
                               qRound(area.width() * ratio), qRound(area.height() * ratio))
                             .intersected(m_image.rect());
    if (pixels.isEmpty()) {
        return std::nullopt;
    }
    QHash<QRgb, int> counts;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(m_image.constScanLine(y));
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
            // Alpha is forced to opaque, so pixels that differ only in alpha count as one colour.
            ++counts[line[x] | 0xff000000u];
        }
    }
    // The given colour gets the same opaque alpha as the keys, or it would not match its own
    // pixels and would be listed as ink.
    QRgb background = given ? given->rgb() | 0xff000000u : 0;
    int most = -1;
    // Without a given background the most frequent colour is taken, since strokes cover less of a
    // text's area than the ground behind them. The loop is skipped when a background was given.
    for (auto it = counts.cbegin(); !given && it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    // Ink equal to the background, at 1 : 1, is the result for an area of a single colour. A text
    // that cannot be seen is thereby reported instead of passed over.
    InkColours colours{QColor::fromRgb(background), QColor::fromRgb(background), 1.0};
    // The ink is the colour of the text's full strokes: going from the strongest colour down,
    // the colour by which at least one pixel in three characters has been met. Anti-aliased
    // edges and italic strokes spread their shades over many colours; each is rare, but the
    // strokes' cores are all at least that strong. Were there too few such pixels, the text is
    // as faint as its strongest pixel.
    const int shared = std::max(3, int(glyphs / 3));
    std::vector<std::pair<double, QRgb>> byContrast;
    byContrast.reserve(std::size_t(counts.size()));
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.key() != background) {
            byContrast.emplace_back(contrastRatio(QColor::fromRgb(it.key()), colours.background),
                                    it.key());
        }
    }
    // Strongest contrast first; the count below depends on this order.
    std::sort(byContrast.begin(), byContrast.end(),
              [](const auto &a, const auto &b) { return a.first > b.first; });
    int met = 0;
    for (const auto &[contrast, colour] : byContrast) {
        // With 30 characters 10 pixels are needed. If the colours have 4 pixels at 12 : 1, 5 at 9
        // : 1 and 6 at 7 : 1, the sum goes 4, 9, 15, and the text reads 7 : 1.
        met += counts.value(colour);
        if (met >= shared) {
            colours.ink = QColor::fromRgb(colour);
            colours.contrast = contrast;
            break;
        }
    }
    if (met < shared && !byContrast.empty()) {
        colours.ink = QColor::fromRgb(byContrast.front().second);
        colours.contrast = byContrast.front().first;
    }
    return colours;
}

QStringList ReadabilityCheck::elidedUnder(const QWidget *root)
{
    QStringList cut;
    // findChildren() does not return the root itself, so it is put in by hand.
    QList<const QWidget *> widgets{root};
    for (const QWidget *child : root->findChildren<QWidget *>()) {
        widgets.append(child);
    }
    for (const QWidget *widget : std::as_const(widgets)) {
        if (!widget->isVisible() || isWebContent(widget)) {
            continue;
        }
        if (const auto *label = qobject_cast<const ElidedLabel *>(widget)) {
            if (label->shownText() != label->text()) {
                // The whole text is listed, not the shortened one on the screen, so that a caller
                // can compare it with the texts it expects.
                cut.append(label->text());
            }
        } else if (const auto *combo = qobject_cast<const ElidedComboBox *>(widget)) {
            if (combo->shownText() != combo->currentText()) {
                cut.append(combo->currentText());
            }
        } else if (const auto *pill = qobject_cast<const Pill *>(widget)) {
            // The same one-pixel allowance as in pillItem(), so both agree on when a pill is too
            // narrow.
            if (pill->sizeHint().width() > pill->width() + 1) {
                cut.append(pill->text());
            }
        } else if (const auto *block = qobject_cast<const TextBlock *>(widget)) {
            if (block->isElided()) {
                cut.append(block->text());
            }
        } else if (const auto *plain = qobject_cast<const QLabel *>(widget)) {
            // A plain label does not know that its text was shortened. The ellipsis together with
            // a tooltip is the sign, and the tooltip is taken as the whole text.
            if (endsWithEllipsis(plain->text()) && !plain->toolTip().isEmpty()) {
                cut.append(plain->toolTip());
            }
        }
    }
    return cut;
}

// Works in passes: cut controls, which also gathers those in sight, then overlaps, then fit and
// contrast, then panes that scroll sideways. An empty list means that nothing was found.
QStringList ReadabilityCheck::problemsUnder(const QWidget *root) const
{
    QStringList problems;
    QList<const QWidget *> widgets{root};
    for (const QWidget *child : root->findChildren<QWidget *>()) {
        widgets.append(child);
    }

    struct Control
    {
        const QWidget *widget;
        // The part in sight, in window coordinates; overlap and contrast are judged on this and
        // not on the full widget.
        QRect shown;
    };
    std::vector<Control> controls;
    for (const QWidget *widget : std::as_const(widgets)) {
        if (!widget->isVisible() || isWebContent(widget) || !isControl(widget)) {
            continue;
        }
        const Shown shown = shownPart(m_window, widget);
        if (shown.rect.isEmpty() && !shown.cutBy) {
            continue; // scrolled out of sight
        }
        // A text is cut when the part of the control that holds it is.
        const auto text = textItemOf(widget);
        // Padding around a text may be cut without harm, so only the text's area is tested where
        // there is one. Other controls are tested whole.
        const Shown held =
            text && !text->area.isEmpty() ? shownPart(m_window, widget, text->area) : shown;
        // A box without any width or height, such as a closed pane, is not reported for hiding its
        // content.
        if (held.cutBy && !rectIn(m_window, held.cutBy).isEmpty()) {
            // All values go into one arg() call, which fills the places together. Chained calls
            // would take a "%1" inside a widget's text for a place of their own.
            problems.append(u"cut: %1 \"%2\" %3 is cut by %4 %5"_s.arg(
                nameOf(widget), text ? shortText(text->text) : QString(),
                where(rectIn(m_window, widget)), nameOf(held.cutBy),
                where(rectIn(m_window, held.cutBy))));
        }
        // A control cut away completely is reported above, but it has no pixels for the later
        // passes.
        if (!shown.rect.isEmpty()) {
            controls.push_back({widget, shown.rect});
        }
    }

    // Overlap: controls that are not inside one another share no pixels.
    for (std::size_t i = 0; i < controls.size(); ++i) {
        // Starting at i + 1 meets each pair once.
        for (std::size_t j = i + 1; j < controls.size(); ++j) {
            const Control &a = controls[i];
            const Control &b = controls[j];
            const QRect common = a.shown & b.shown;
            // Neighbours may share a line one pixel wide. Nested controls overlap by nature, such
            // as a spin box and the field inside it.
            if (common.width() < 2 || common.height() < 2 || a.widget->isAncestorOf(b.widget)
                || b.widget->isAncestorOf(a.widget)) {
                continue;
            }
            const auto textA = textItemOf(a.widget);
            const auto textB = textItemOf(b.widget);
            problems.append(u"overlap: %1 \"%2\" %3 and %4 \"%5\" %6"_s.arg(
                nameOf(a.widget), textA ? shortText(textA->text) : QString(), where(a.shown),
                nameOf(b.widget), textB ? shortText(textB->text) : QString(), where(b.shown)));
        }
    }

    // Fit and contrast of every text.
    const auto judge = [&](const QString &name, const QString &text, const QRect &area,
                           const QFont &font) {
        // No value means that the area lies outside the picture, so there is nothing to judge.
        const auto ink = inkIn(area, text.size());
        if (!ink) {
            return;
        }
        const double needed = isLargeBold(font) ? kLargeBoldContrast : kNormalContrast;
        // The allowance matches the two decimals of the message: 4.496 would print as 4.50 and
        // passes, while 4.49 fails.
        if (ink->contrast + 0.005 < needed) {
            problems.append(u"contrast: %1 \"%2\" %3 reads %4 : 1 (%5 on %6), needs %7 : 1"_s.arg(
                name, shortText(text), where(area), QString::number(ink->contrast, 'f', 2),
                ink->ink.name(), ink->background.name(), QString::number(needed, 'f', 1)));
        }
    };
    // A radio button's or check box's mark against the colour around it.
    const auto judgeMark = [&](const QAbstractButton *button) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const bool radio = qobject_cast<const QRadioButton *>(button) != nullptr;
        const QRect mark = button->style()
                               ->subElementRect(radio ? QStyle::SE_RadioButtonIndicator
                                                      : QStyle::SE_CheckBoxIndicator,
                                                &option, button)
                               .translated(button->mapTo(m_window, QPoint(0, 0)));
        // The ground is read from the whole button and handed on. Within the small mark the most
        // frequent colour could be the mark's own fill, which would then pass for the background.
        const auto around = inkIn(rectIn(m_window, button), button->text().size());
        // A count of 1 brings the lowest demand in inkIn(), three pixels, as a mark has no
        // characters to count.
        const auto ink = around ? inkIn(mark, 1, around->background) : std::nullopt;
        if (ink && ink->contrast + 0.005 < kMarkContrast) {
            problems.append(u"contrast: the mark of %1 \"%2\" %3 reads %4 : 1 (%5 on %6), needs "
                            "%7 : 1"_s.arg(nameOf(button), shortText(button->text()), where(mark),
                                           QString::number(ink->contrast, 'f', 2), ink->ink.name(),
                                           ink->background.name(),
                                           QString::number(kMarkContrast, 'f', 1)));
        }
    };
    for (const Control &control : controls) {
        const QWidget *widget = control.widget;
        // The rows of an item view are not widgets, so their texts come from the model and their
        // places from the view.
        if (const auto *view = qobject_cast<const QAbstractItemView *>(widget)) {
            // Without a model there are no rows to collect. Disabled controls are exempt from
            // contrast in WCAG, here as well as for single cells and texts further down.
            if (!view->model() || !view->isEnabled()) {
                continue;
            }
            std::vector<QModelIndex> rows;
            collectRows(view, QModelIndex(), rows);
            // What the window shows of the viewport, after the boxes around the view have cut it
            // too.
            const QRect viewport = shownPart(m_window, view->viewport()).rect;
            for (const QModelIndex &index : rows) {
                const QString text = index.data(Qt::DisplayRole).toString();
                // A cell with a widget set on it is covered by that widget, which is a child of
                // the view and is judged on its own.
                if (text.trimmed().isEmpty() || view->indexWidget(index)
                    || !(index.flags() & Qt::ItemIsEnabled)) {
                    continue;
                }
                const QRect area = view->visualRect(index).translated(
                                       view->viewport()->mapTo(m_window, QPoint(0, 0)))
                                   & viewport;
                // A row scrolled almost out of sight shows too little of its text to judge; a
                // row cut by the viewport's edge is judged once it shows enough of itself to
                // hold a line of its text (half of it, or three lines), not on its margins.
                const int rowHeight = view->visualRect(index).height();
                // A row 40 px high with a font height of 16 needs min(20, 48) = 20 px in sight;
                // one 300 px high needs min(150, 48) = 48.
                const int enough = std::min(rowHeight / 2, 3 * QFontMetrics(view->font()).height());
                // A row shown in full is exempt from that minimum, however low it is, as long as
                // it has 8 px each way.
                if (area.width() < 8 || area.height() < 8
                    || (area.height() < rowHeight && area.height() < enough)) {
                    continue;
                }
                judge(nameOf(view), text, area, view->font());
            }
            continue;
        }
        // Comes before the text item, because a check box without text leaves the loop right after
        // it and its mark would go unjudged.
        if (const auto *checkable = qobject_cast<const QAbstractButton *>(widget);
            checkable && checkable->isEnabled()
            && (qobject_cast<const QRadioButton *>(widget)
                || qobject_cast<const QCheckBox *>(widget))) {
            judgeMark(checkable);
        }
        const auto item = textItemOf(widget);
        if (!item) {
            continue;
        }
        // Fit is judged for disabled controls as well; only contrast below depends on the control
        // being enabled.
        if (!item->fitProblem.isEmpty()) {
            problems.append(u"fit: %1 \"%2\" %3 %4"_s.arg(nameOf(widget), shortText(item->text),
                                                          where(control.shown), item->fitProblem));
        }
        if (item->enabled) {
            // Limited to the part in sight, so that pixels of whatever covers the rest are not
            // read as this text.
            const QRect area =
                item->area.translated(widget->mapTo(m_window, QPoint(0, 0))) & control.shown;
            // A text scrolled almost out of sight shows too little of itself to judge.
            if (area.height() >= QFontMetrics(item->font).height() / 2 && area.width() >= 6) {
                judge(nameOf(widget), item->text, area, item->font);
            }
        }
    }

    // Panes scroll up and down; only lists, tables and editors scroll sideways.
    for (const QWidget *widget : std::as_const(widgets)) {
        const auto *area = qobject_cast<const QScrollArea *>(widget);
        // Lists, tables and editors are scroll areas of other classes and do not match
        // QScrollArea, so their sideways scrolling is left alone.
        if (area && area->isVisible() && area->horizontalScrollBar()->isVisible()
            && !isWebContent(area)) {
            problems.append(u"sideways: %1 %2 scrolls sideways (content %3 px wide, view %4)"_s.arg(
                nameOf(area), where(rectIn(m_window, area)),
                QString::number(area->widget() ? area->widget()->width() : 0),
                QString::number(area->viewport()->width())));
        }
    }
    return problems;
}

} // namespace tovrin::test
