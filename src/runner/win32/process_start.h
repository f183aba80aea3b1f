#pragma once

namespace tovrin::win32 {

// Gives the process a console of its own and points standard output and error at it.
void CreateDebugConsole();

// The console step of the start: the parent's console when there is one, else a console of
// its own under a debugger, else none.
void AttachConsoleForOutput();

// Initialises COM for the main thread as a single-threaded apartment; failures are ignored.
void InitializeComApartment();
void UninitializeComApartment();

} // namespace tovrin::win32
