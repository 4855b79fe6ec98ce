#pragma once

// The program's entry: names the main thread "main", builds the window,
// runs the set-up hook and then the event loop until the window closes.

namespace kestrabel::desktop {

// Never returns: the process ends when the window closes (exit code 0), or
// with exit code 1 when the workspace cannot be opened.
[[noreturn]] void start_program(int argc, char** argv);

}  // namespace kestrabel::desktop
