#pragma once

#include <optional>

namespace tovrin {

// The copyWith rule of the records: a change that was given replaces the field, an absent one
// keeps it, so a copy never clears an optional field back to none.
template <typename Field, typename Value>
void keepUnlessGiven(Field &field, const std::optional<Value> &given)
{
    if (given) {
        field = *given;
    }
}

} // namespace tovrin
