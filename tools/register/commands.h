// The three commands. Each writes what it did to `out`, problems to `err`, and returns the exit
// status: 0 done, 1 something could not be done (the rest is still done), 2 a usage error.
#ifndef ORBELIN_REGISTER_COMMANDS_H
#define ORBELIN_REGISTER_COMMANDS_H

#include <ostream>

#include "browsers.h"
#include "options.h"

int RunRegister(const Options& options, const Env& env, std::ostream& out, std::ostream& err);
int RunUnregister(const Options& options, const Env& env, std::ostream& out, std::ostream& err);
// Every browser's user and system folder (and the --profile one): what is registered there,
// whether the host it names can be started, and which extensions it lets in.
int RunList(const Options& options, const Env& env, std::ostream& out, std::ostream& err);

#endif  // ORBELIN_REGISTER_COMMANDS_H
