// A user's manifest folder is only as safe as the folders above it: another user who can write
// to any of them could put a folder, a link or a manifest of their own in its place and have the
// browser start their program as this user.
#ifndef ORBELIN_REGISTER_USER_FOLDER_H
#define ORBELIN_REGISTER_USER_FOLDER_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "safe_fs.h"

// The names between the slashes of `path`, empty ones left out.
std::vector<std::string> PathComponents(const std::string& path);

// Opens the folder `path` names (made absolute against the working folder), following symbolic
// links the way the kernel would, and making missing folders (mode 0700) when `create`. Every
// folder passed through, from / down, and every link met must belong to `uid` or to root, and
// no folder may be writable by anyone else, unless it is sticky (as /tmp is), which keeps
// others from renaming what they do not own. A folder is only made once the one that will hold
// it has passed. On failure an invalid Fd with a sentence in `error`; `missing` (when given)
// tells that the folder does not exist and was not to be created.
// With `home` given, the folder reached and every folder made on the way must lie inside it: a
// folder of the home reached through a link out of it is refused before anything is made, since
// everything a user's registration writes belongs in the user's home (as root a link to /etc
// would otherwise put the manifest into the system's folders).
Fd OpenUserPath(const std::string& path, uid_t uid, bool create, std::string& error, bool* missing,
                const std::string& home = "");

// Whether the folder `fd` (at `path`) may hold a manifest for `uid`: it belongs to `uid` or
// root and no one else can write to it, sticky or not, since anyone who can add an entry could
// add the manifest while none is there.
bool SafeManifestFolder(int fd, uid_t uid, const std::string& path, std::string& error);

#endif  // ORBELIN_REGISTER_USER_FOLDER_H
