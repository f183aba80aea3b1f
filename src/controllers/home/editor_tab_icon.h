#pragma once

namespace tovrin {

// The icon of an editor tab, by its look.
enum class EditorTabIcon {
    article,
    plainFile,
    tableChart,
    longReceipt,
    dataObject,
    document,
    settingsSparkles,
    history,
    inbox,
    coin,
    inventoryBox,
    assignment,
};

} // namespace tovrin
