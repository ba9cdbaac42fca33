// File operations for folders that other users or programs may also write to: no symbolic link
// met below a trusted starting point is followed, and every file appears whole or not at all.
#ifndef ORBELIN_REGISTER_SAFE_FS_H
#define ORBELIN_REGISTER_SAFE_FS_H

#include <sys/stat.h>

#include <string>
#include <vector>

// Owns one open file descriptor and closes it.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int value) : fd(value) {}
  Fd(Fd&& other) noexcept : fd(other.fd) { other.fd = -1; }
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
};

struct FolderSpec {
  // Opened as it stands, symbolic links followed: the user's own home layout, a profile folder
  // named on the command line, or the system root.
  std::string trusted;
  bool create_trusted = false;  // make it and its parents (mode 0700) when missing
  // A user's folders: every folder from / down to the manifest folder, and every link met on
  // the way, must belong to `uid` or root and be writable by no one else (see user_folder.h).
  bool user = false;
  uid_t uid = 0;
  // A user's own folders (not a profile named on the command line): the walk may not leave this
  // folder once inside it, through a link or otherwise.
  std::string home;
  // Opened one by one below `trusted` without following symbolic links.
  std::vector<std::string> below;
  bool create = false;  // make missing components below
  // System folders: each component below must be owned by root and not writable by group or
  // others (when running as root); components made here get mode 0755.
  bool system = false;
};

// Opens the folder `where` names. On failure an invalid Fd with a sentence in `error`; `missing`
// (when given) tells that the folder does not exist and was not to be created.
Fd OpenFolder(const FolderSpec& where, bool is_root, std::string& error, bool* missing = nullptr);

enum class WriteOutcome { kWritten, kUnchanged, kFailed };

// Puts `text` into `name` inside `folder` through a new temporary file and a rename, mode 0644
// whatever the umask, owned by root:root when `root_owned`. An entry of that name is replaced,
// never written through, so a symbolic link planted there changes nothing outside the folder.
// kUnchanged, and nothing touched, when a regular file with these bytes, mode and owner is there.
WriteOutcome WriteAtomically(int folder, const std::string& name, const std::string& text,
                             bool root_owned, std::string& error);

enum class RemoveOutcome { kRemoved, kAbsent, kFailed };
// Removes the entry `name` (the link itself when it is a symbolic link).
RemoveOutcome RemoveEntry(int folder, const std::string& name, std::string& error);
// Removes the folder `name` inside `folder` if it is empty: kAbsent when it is gone already, not
// empty, or no folder (a link put in its place is left alone).
RemoveOutcome RemoveEmptyFolder(int folder, const std::string& name, std::string& error);

struct Entry {
  bool exists = false;
  bool regular = false;  // a regular file, not reached through a symbolic link
  struct stat st {};
  std::string text;   // its bytes, when regular and readable
  std::string error;  // why it could not be read, when it exists
};
// Reads `name` inside `folder` without following a symbolic link or blocking on a FIFO.
Entry ReadEntry(int folder, const std::string& name);

#endif  // ORBELIN_REGISTER_SAFE_FS_H
