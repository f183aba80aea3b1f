#pragma once

namespace tovrin {

// The state of an agent's compiled workflow script.
enum class CodegenStatus {
    // No script.
    none,
    // A script whose recorded workflow hash matches the current workflow document.
    compiled,
    // A script that no longer matches the workflow document, or whose metadata is unusable.
    invalidated,
};

} // namespace tovrin
