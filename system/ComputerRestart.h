// Restarting Windows after a setup asked for it and the user agreed.
#pragma once

// Enables the shutdown privilege and asks for a reboot (planned, application: installation).
// Gives up silently when the privilege cannot be had.
void RestartComputer();
