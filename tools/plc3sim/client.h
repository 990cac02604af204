// The client commands of the plc3sim program.
#pragma once

#include <string>

// True for a word that starts a client command (plc3sim set ...).
bool IsClientVerb(const char* word);
// Runs "plc3sim VERB ...": 0 done, 1 refused or no simulator, 2 bad arguments.
int RunClient(int argc, char** argv);
