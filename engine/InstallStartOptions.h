// What the start of the installation records of the user's options.
#pragma once

// The file-association choice: taken from the check box unless silent, then reconciled with
// the "UseExtension" value of the shared settings key (a hub-driven run follows the last
// interactive installation's choice; an interactive run stores its own).
void RecordExtensionChoice(bool checkBoxTicked);
