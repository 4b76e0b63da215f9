// Restarts the Windows shell so that it lets go of files it holds; true when it runs again.
bool RestartExplorer();
