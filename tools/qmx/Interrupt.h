#pragma once
// Ctrl-C (SIGINT) and SIGTERM as a request to stop: the first one sets a flag
// that the commands' loops look at between calls, so a capture ends cleanly
// with its record complete; a second one ends the process at once.

namespace qmx::tool {

void CatchInterrupts();
bool Interrupted();

}  // namespace qmx::tool
