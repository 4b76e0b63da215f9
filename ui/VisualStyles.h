// The common controls of version 6 (visual styles) for the windows the UI thread makes.
#pragma once

// Activates, on the calling thread and from then on, the activation context that names the
// common controls of version 6 (the exe's visual-styles manifest resource). The process itself
// starts without them, and the welcome screen's own drawn controls are made before this is
// called: loading the common controls then costs a start a DLL that its first frame does not
// need. Called outside any window procedure (the context is never deactivated); safe to call
// again. Without the resource (a test program) the thread keeps the system's controls.
void UseVisualStyles();

// Registers the common control classes the windows use (the progress bar); with visual styles
// active this loads the common controls of version 6.
void RegisterCommonControls();
