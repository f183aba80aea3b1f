#pragma once

#include <QString>

namespace tovrin {

// The plan editor's text field as its controller sees it: the widget keeps the text and the
// selection and reports every change of either; the controller reads them and replaces them.
class PlanEditorSurface
{
public:
    virtual ~PlanEditorSurface() = default;

    virtual QString text() const = 0;
    // The offset where the selection starts (its anchor); the caret's offset without one.
    virtual int selectionBase() const = 0;
    virtual void replaceText(const QString &text) = 0;
    // Collapses the selection at offset, which lies within the text.
    virtual void placeCaret(int offset) = 0;
};

} // namespace tovrin
