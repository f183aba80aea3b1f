/*
 * Fills a model drop-down from a list, but compares ids and display names with the remembered list
 * first, so that an unchanged list leaves the entries alone. The requested id is selected in
 * either case.
 */
#include "ui/run_console/llm_picker.h"

#include <QComboBox>

namespace tovrin::ui {

namespace {

constexpr int kNameChars = 28;

QString elided(const QString &name)
{
    if (name.size() <= kNameChars) {
        return name;
    }
    // A name of 30 characters becomes its first 27 and the ellipsis, 28 in all.
    return name.left(kNameChars - 1) + QChar(0x2026);
}

} // namespace

void syncLlmPicker(QComboBox *picker, const QList<EnabledLlmConfig> &llms,
                   QList<EnabledLlmConfig> &shown, const std::optional<QString> &value)
{
    bool same = llms.size() == shown.size();
    for (qsizetype i = 0; same && i < llms.size(); ++i) {
        same = llms[i].id == shown[i].id && llms[i].displayName == shown[i].displayName;
    }
    if (!same) {
        picker->clear();
        for (const EnabledLlmConfig &llm : llms) {
            picker->addItem(elided(llm.displayName), llm.id);
            picker->setItemData(picker->count() - 1, llm.displayName, Qt::ToolTipRole);
        }
        shown = llms;
    }
    if (value) {
        // An id that is not listed gives index -1, which leaves nothing selected.
        picker->setCurrentIndex(picker->findData(*value));
    }
}

} // namespace tovrin::ui
