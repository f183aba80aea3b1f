#pragma once

#include <QString>

namespace tovrin {

// A sign-in code e-mailed by the maker's cloud, waiting for the user to type it in.
struct DesktopEmailSignInChallenge
{
    QString challengeId;
    // The normalised address the code was sent to (trimmed, lower-case).
    QString email;
};

} // namespace tovrin
