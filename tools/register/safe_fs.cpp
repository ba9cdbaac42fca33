/*
 * Opens a manifest folder step by step and then reads, writes or removes entries relative to the
 * open descriptor, so renaming a parent folder in between cannot redirect the work. OpenFolder
 * comes first and does the ownership checks; the entry functions take its descriptor and do not
 * check the folder again. User folders go through the walk in user_folder.h, while system folders
 * are opened from the given root. WriteAtomically relies on ReadEntry to notice that nothing needs
 * changing.
 */
#include "safe_fs.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "user_folder.h"

namespace {

// A manifest is a few hundred bytes; anything far larger is not ours and is not read whole.
constexpr off_t kMaxEntrySize = 1 << 20;
constexpr mode_t kManifestMode = 0644;
constexpr mode_t kSystemFolderMode = 0755;
constexpr mode_t kUserFolderMode = 0700;

std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

std::string Join(const std::string& base, const std::string& rest) {
  return !base.empty() && base.back() == '/' ? base + rest : base + "/" + rest;
}

// Opens one component below `parent` without following it; makes it first when asked.
Fd OpenComponent(int parent, const std::string& name, const std::string& path, bool create,
                 bool system, std::string& error, bool* missing) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  Fd fd(openat(parent, name.c_str(), kFlags));
  if (fd.fd < 0 && errno == ENOENT && create) {
    // EEXIST is accepted because another process may have made the folder since the first open;
    // the second openat still refuses a link or a non-folder there.
    if (mkdirat(parent, name.c_str(), system ? kSystemFolderMode : kUserFolderMode) != 0 &&
        errno != EEXIST) {
      error = SystemError("cannot create", path);
      return Fd();
    }
    fd = Fd(openat(parent, name.c_str(), kFlags));
    // Made by us: readable by every user's browser whatever the umask.
    if (fd.fd >= 0 && system) fchmod(fd.fd, kSystemFolderMode);
  }
  if (fd.fd >= 0) return fd;
  // Saved because the fstatat below, which only finds a clearer reason for the message, may
  // overwrite errno.
  int open_errno = errno;
  if (open_errno == ENOENT) {
    if (missing) *missing = true;
    error = path + " does not exist";
    return Fd();
  }
  struct stat st;
  bool present = fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (present && S_ISLNK(st.st_mode)) {
    error = "refusing to follow the symbolic link " + path;
  } else if (present && !S_ISDIR(st.st_mode)) {
    error = path + " is not a folder";
  } else {
    errno = open_errno;
    error = SystemError("cannot open", path);
  }
  return Fd();
}

// Another user who can write to a system folder could swap the manifest under every browser.
bool SafeSystemFolder(int fd, const std::string& path, std::string& error) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    error = SystemError("cannot inspect", path);
    return false;
  }
  // Mode 0775 is refused because its group write bit is set; 0755 with owner root passes.
  if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    error = path + " is owned or writable by users other than root; fix its owner and mode first";
    return false;
  }
  return true;
}

std::string TemporaryName(const std::string& name) {
  static std::random_device random;
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
  return "." + name + ".tmp-" + suffix;  // hidden, and not "*.json": no browser reads it
}

// write may take only part of the text, so the loop resumes at the first unwritten byte and
// retries after a signal. Empty text succeeds without a write.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Compares all twelve permission bits, so the right bytes with mode 0600 still count as different
// and get rewritten. A read that broke off sets entry.error and never matches.
bool AlreadyInPlace(int folder, const std::string& name, const std::string& text, bool root_owned) {
  Entry entry = ReadEntry(folder, name);
  return entry.regular && entry.error.empty() && entry.text == text &&
         (entry.st.st_mode & 07777) == kManifestMode &&
         (!root_owned || (entry.st.st_uid == 0 && entry.st.st_gid == 0));
}

// The walk down to `trusted` checks each folder it passes; the folders below it are opened
// without following links and must be fit to hold a manifest.
Fd OpenUserFolder(const FolderSpec& where, std::string& error, bool* missing) {
  Fd fd = OpenUserPath(where.trusted, where.uid, where.create_trusted, error, missing, where.home);
  if (fd.fd < 0) return fd;
  std::string path = where.trusted;
  for (const std::string& name : where.below) {
    path = Join(path, name);
    Fd next = OpenComponent(fd.fd, name, path, where.create, false, error, missing);
    // The folder is checked through its open descriptor, so the one that was checked is the one
    // used for the next step.
    if (next.fd < 0 || !SafeManifestFolder(next.fd, where.uid, path, error)) return Fd();
    fd = std::move(next);
  }
  return fd;
}

}  // namespace

// Closes the descriptor held so far before taking the other's. The folder walks rely on this to
// release each parent once its child is open.
Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd >= 0) close(fd);
    fd = other.fd;
    other.fd = -1;
  }
  return *this;
}

Fd::~Fd() {
  if (fd >= 0) close(fd);
}

Fd OpenFolder(const FolderSpec& where, bool is_root, std::string& error, bool* missing) {
  // Cleared first, so the caller can tell an absent folder from other failures whatever the flag
  // held before.
  if (missing) *missing = false;
  if (where.user) return OpenUserFolder(where, error, missing);
  Fd fd(open(where.trusted.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.fd < 0) {
    if (errno == ENOENT && missing) *missing = true;
    error = errno == ENOENT ? where.trusted + " does not exist"
                            : SystemError("cannot open", where.trusted);
    return Fd();
  }
  std::string path = where.trusted;
  for (const std::string& name : where.below) {
    path = Join(path, name);
    Fd next = OpenComponent(fd.fd, name, path, where.create, where.system, error, missing);
    if (next.fd < 0) return Fd();
    // Run only as root, and only for the components below the starting folder.
    if (where.system && is_root && !SafeSystemFolder(next.fd, path, error)) return Fd();
    fd = std::move(next);
  }
  return fd;
}

WriteOutcome WriteAtomically(int folder, const std::string& name, const std::string& text,
                             bool root_owned, std::string& error) {
  if (AlreadyInPlace(folder, name, text, root_owned)) return WriteOutcome::kUnchanged;
  std::string temp;
  Fd fd;
  // Only a name collision leads to another try, up to 16 names; other errors end the loop with
  // errno intact for the message.
  for (int attempt = 0; attempt < 16 && fd.fd < 0; ++attempt) {
    temp = TemporaryName(name);
    // O_EXCL guarantees a new file, and mode 0600 keeps it private until the owner and final mode
    // are set.
    fd = Fd(
        openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.fd < 0 && errno != EEXIST) break;
  }
  if (fd.fd < 0) {
    error = SystemError("cannot create a temporary file for", name);
    return WriteOutcome::kFailed;
  }
  // The data is synced before the rename, so a crash should not leave the final name pointing at a
  // half-written file.
  bool ok = (!root_owned || fchown(fd.fd, 0, 0) == 0) && fchmod(fd.fd, kManifestMode) == 0 &&
            WriteAll(fd.fd, text) && fsync(fd.fd) == 0;
  if (ok) {
    fd = Fd();  // closed before it becomes visible
    ok = renameat(folder, temp.c_str(), folder, name.c_str()) == 0;
  }
  if (!ok) {
    // The message is built before unlinkat, which could change errno. The temporary file is then
    // removed and an existing entry keeps its old content.
    error = SystemError("cannot write", name);
    unlinkat(folder, temp.c_str(), 0);
    return WriteOutcome::kFailed;
  }
  fsync(folder);  // the rename itself survives a crash
  return WriteOutcome::kWritten;
}

RemoveOutcome RemoveEntry(int folder, const std::string& name, std::string& error) {
  if (unlinkat(folder, name.c_str(), 0) == 0) return RemoveOutcome::kRemoved;
  if (errno == ENOENT) return RemoveOutcome::kAbsent;
  error = SystemError("cannot remove", name);
  return RemoveOutcome::kFailed;
}

RemoveOutcome RemoveEmptyFolder(int folder, const std::string& name, std::string& error) {
  if (unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0) return RemoveOutcome::kRemoved;
  // These errors mean there is no empty folder to remove, or it is in use (EBUSY), so cleanup
  // carries on instead of failing.
  if (errno == ENOENT || errno == ENOTEMPTY || errno == EEXIST || errno == ENOTDIR ||
      errno == EBUSY)
    return RemoveOutcome::kAbsent;
  error = SystemError("cannot remove the empty folder", name);
  return RemoveOutcome::kFailed;
}

Entry ReadEntry(int folder, const std::string& name) {
  Entry entry;
  if (fstatat(folder, name.c_str(), &entry.st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) {
      // When the lookup fails for a reason other than absence, the entry is reported as existing
      // with an error, so it is not mistaken for a free name.
      entry.exists = true;
      entry.error = std::strerror(errno);
    }
    return entry;
  }
  entry.exists = true;
  if (S_ISLNK(entry.st.st_mode)) {
    entry.error = "a symbolic link, not a file";
    return entry;
  }
  if (!S_ISREG(entry.st.st_mode)) {
    entry.error = "not a regular file";
    return entry;
  }
  Fd fd(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  // The entry may have been swapped since the fstatat above, so the type is checked again on the
  // opened file, whose stat data then replaces the earlier one.
  if (fd.fd < 0 || fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    entry.error = fd.fd < 0 ? std::strerror(errno) : "not a regular file";
    return entry;
  }
  entry.regular = true;
  entry.st = st;
  // The limit is 1,048,576 bytes; a file of exactly that size is still read. A larger one keeps
  // regular set but has an error and no text.
  if (st.st_size > kMaxEntrySize) {
    entry.error = "too large to be a host manifest";
    return entry;
  }
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd.fd, buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    // Bytes read before the failure stay in entry.text, so callers must look at entry.error before
    // using it.
    if (n < 0) {
      entry.error = std::strerror(errno);
      break;
    }
    entry.text.append(buffer, static_cast<size_t>(n));
  }
  return entry;
}
