#pragma once

#include "common/environment.h"

// Creates the toolkit, guards against a second instance on the same data folder, runs the start-up
// sequence and then the event loop. Returns the process exit code.
int runApplication(int argc, char *argv[], Flavor flavor);
