#pragma once

#include <QString>

namespace tovrin {

// The fixed guide that older versions wrote at the top of every agent profile. It is never part
// of an agent's instructions.
class InstructionsContent final
{
public:
    // The first part of the guide (425 characters).
    static const QString &generatedPreface();
    // The preface followed by the placeholder profile section (479 characters).
    static const QString &generatedGuide();

    // "" for a text that is exactly the guide (surrounding white space aside); the rest, without
    // leading white space, for a text that starts with the preface; otherwise the text unchanged.
    static QString removeGeneratedPreface(const QString &text);
};

} // namespace tovrin
