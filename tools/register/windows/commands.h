// The three commands on Windows, where a browser finds a host through the registry: a key per
// browser whose default value names a manifest file. Each writes what it did to `out`, problems
// to `err`, and returns the exit status: 0 done, 1 something could not be done, 2 a usage error.
#ifndef ORBELIN_REGISTER_WINDOWS_COMMANDS_H
#define ORBELIN_REGISTER_WINDOWS_COMMANDS_H

#include <ostream>

#include "options.h"

int RunWindowsRegister(const Options& options, std::ostream& out, std::ostream& err);
int RunWindowsUnregister(const Options& options, std::ostream& out, std::ostream& err);
int RunWindowsList(std::ostream& out, std::ostream& err);

#endif  // ORBELIN_REGISTER_WINDOWS_COMMANDS_H
