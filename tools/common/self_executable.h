// The running program's own file, which the tools use to find the host installed beside them.
#ifndef ORBELIN_TOOLS_SELF_EXECUTABLE_H
#define ORBELIN_TOOLS_SELF_EXECUTABLE_H

#include <string>

// The absolute path of this program's executable, or "" when the platform cannot tell.
std::string SelfExecutable();

#endif  // ORBELIN_TOOLS_SELF_EXECUTABLE_H
