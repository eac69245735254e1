#pragma once
// The GTK file choosers behind the native-dialog interface.

namespace platform::dialogs {

/// Makes the GTK dialogs the process-wide implementation. GTK must be able
/// to start when a dialog is shown; each dialog runs on the main loop and
/// the caller waits for it.
void install_gtk_dialogs();

}  // namespace platform::dialogs
