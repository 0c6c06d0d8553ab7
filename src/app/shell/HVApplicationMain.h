// The program's start-up body: parses the command line, sets up logging,
// hands the arguments to a running instance of the program when there is
// one, makes the platform helper (which opens the log file), installs the
// system proxy settings, registers the default settings, lets the
// dispatcher process the command line, then runs the application's main
// loop until the quit sequence ends it.
//
// Threading: the main thread, once per process.
#pragma once

#include <string>

// The result of the main loop: 0 after a normal quit, 1 when no display
// can be opened or the application cannot register. The secrets among the
// arguments (hvEraseSecrets) are overwritten in argv at once; the program
// works on its own copy.
int runApplication(int argc, char** argv);

// The update-feed override among the arguments after the program path: the
// text from index 10 of the first argument at least 10 characters long
// that begins with "--appcast" (the tenth character, normally "=", is
// skipped). Empty with false when none qualifies.
bool hvAppcastOverride(int argc, char** argv, const char** override);

// The folder of the user's own .desktop files: $XDG_DATA_HOME/applications,
// else ~/.local/share/applications. A relative XDG_DATA_HOME or HOME would
// put it under the working folder and is refused, as for the settings
// folder; empty when no home folder is known.
std::string hvDesktopFilesFolder(const char* dataHome, const char* home);
