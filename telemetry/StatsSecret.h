// The statistics secret: the only input from which the usage record's key and initialisation
// vector are derived. The test server (tools/testserver/testserver.py) reads it from this file,
// so what it decrypts always matches what the installer sends; change it only together with
// the account server.
#pragma once

#define TAVO_STATS_SECRET "q7m2x9c4#tavostat5k8r1w6z3n0v2b7d4h9"
