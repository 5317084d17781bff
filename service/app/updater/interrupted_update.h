#pragma once

namespace app {

// The first thing the service does: an installation that stopped half-way
// (the installer crashed or the power went) left the journal of its swap in
// the program folder; the folder is put right before anything else runs,
// unless an installer is at work there (it holds the folder's lock and
// finishes its own swap). When the previous files were put back, this
// process was loaded from the mixed set, so the program starts afresh from
// its file; if that fails it runs on.
void finishInterruptedUpdate(char* argv[]);

} // namespace app
