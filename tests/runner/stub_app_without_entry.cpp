// An application library that exports no entry, for the program's tests.
#include <QtGlobal>

extern "C" Q_DECL_EXPORT int tovrinSomethingElse()
{
    return 0;
}
