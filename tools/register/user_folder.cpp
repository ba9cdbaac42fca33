#include "user_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <sstream>
#include <vector>

namespace {

constexpr mode_t kUserFolderMode = 0700;
constexpr int kMaxLinks = 40;  // as many as the kernel follows in one path
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string Join(const std::string& base, const std::string& name) {
  return base == "/" ? "/" + name : base + "/" + name;
}

// A group-writable folder is still the user's alone when its group is the user's private
// group (umask 002 with one group per user): the user's primary group, with no other member.
bool PrivateGroup(gid_t gid, uid_t uid) {
  const struct passwd* user = getpwuid(uid);
  if (!user || user->pw_gid != gid) return false;
  // Copied because getpwuid returns storage that later lookups in the user database may overwrite.
  std::string name = user->pw_name;
  const struct group* group = getgrgid(gid);
  if (!group) return false;
  for (char** member = group->gr_mem; *member; ++member)
    if (name != *member) return false;
  // The group's member list does not normally show users who have it as their primary group, so
  // the user database is searched for those as well. A second account with the same uid counts as
  // the same user.
  bool alone = true;
  setpwent();
  while (const struct passwd* other = getpwent())
    if (other->pw_gid == gid && other->pw_uid != uid) alone = false;
  endpwent();
  return alone;
}

// `passing`: the folder is only walked through, so a sticky one may be writable by others.
bool Safe(const struct stat& st, uid_t uid, bool passing, const std::string& path,
          std::string& error) {
  if (st.st_uid != uid && st.st_uid != 0) {
    error = path + " is owned by another user, who could replace the manifest; fix its owner first";
    return false;
  }
  // In a sticky folder others cannot rename or delete entries they do not own. A folder of mode
  // 1777 such as /tmp may therefore be passed through, but is refused as the manifest folder,
  // where others could still add files.
  bool excused = passing && (st.st_mode & S_ISVTX) != 0;
  bool others = (st.st_mode & S_IWOTH) != 0;
  bool group = (st.st_mode & S_IWGRP) != 0 && !PrivateGroup(st.st_gid, uid);
  if (!excused && (others || group)) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    error = path + " is writable by other users (mode " + mode +
            "), who could replace the manifest; fix its mode first";
    return false;
  }
  return true;
}

bool SafeFd(int fd, uid_t uid, bool passing, const std::string& path, std::string& error) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    error = "cannot inspect " + path + ": " + std::strerror(errno);
    return false;
  }
  return Safe(st, uid, passing, path, error);
}

std::string Absolute(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  char cwd[PATH_MAX];
  return getcwd(cwd, sizeof cwd) ? Join(cwd, path) : path;
}

// One open folder of the walk and the path it was reached by, for messages.
struct Step {
  // Kept open so that ".." returns to the very folder that was checked, wherever it may have been
  // moved since.
  Fd fd;
  std::string path;
};

// Follows the link `name` inside `folder`: its target's components go first in `todo`.
bool FollowLink(const Step& folder, const std::string& name, const struct stat& st, uid_t uid,
                std::deque<std::string>& todo, std::vector<Step>& walk, std::string& error) {
  std::string path = Join(folder.path, name);
  // The owner of a link can replace it and so choose where the walk goes; links are held to the
  // same owners as folders.
  if (st.st_uid != uid && st.st_uid != 0) {
    error = "the symbolic link " + path + " is owned by another user; fix its owner first";
    return false;
  }
  char target[PATH_MAX];
  ssize_t n = readlinkat(folder.fd.fd, name.c_str(), target, sizeof target - 1);
  if (n < 0) {
    error = "cannot read the symbolic link " + path + ": " + std::strerror(errno);
    return false;
  }
  // readlinkat writes no terminator; the size passed to it leaves room for this one.
  target[n] = '\0';
  std::vector<std::string> rest = PathComponents(target);
  // With c still to visit, a link to x/y makes the queue x, y, c.
  todo.insert(todo.begin(), rest.begin(), rest.end());
  // An absolute target starts again from /, the first step, and the other descriptors are closed.
  // A relative one goes on from the folder that holds the link. The folder argument may refer to a
  // step dropped here, so neither this function nor its caller may use it afterwards.
  if (target[0] == '/') walk.resize(1);
  return true;
}

// Whether the folder `fd` is `home` or lies below it, by the identity of each folder on the way
// up (what a path would say can be changed by a link).
bool Inside(int fd, const struct stat& home) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  Fd up;
  for (int depth = 0; depth < PATH_MAX / 2; ++depth) {
    if (st.st_dev == home.st_dev && st.st_ino == home.st_ino) return true;
    Fd parent(openat(up.fd >= 0 ? up.fd : fd, "..", kFolderFlags));
    struct stat above;
    if (parent.fd < 0 || fstat(parent.fd, &above) != 0) return false;
    if (above.st_dev == st.st_dev && above.st_ino == st.st_ino) return false;  // at /
    st = above;
    up = std::move(parent);
  }
  return false;
}

}  // namespace

std::vector<std::string> PathComponents(const std::string& path) {
  std::vector<std::string> parts;
  std::istringstream stream(path);
  std::string part;
  // Empty parts are skipped: "/a//b/" gives a and b, and "/" gives an empty list.
  while (std::getline(stream, part, '/'))
    if (!part.empty()) parts.push_back(part);
  return parts;
}

Fd OpenUserPath(const std::string& path, uid_t uid, bool create, std::string& error, bool* missing,
                const std::string& home) {
  if (missing) *missing = false;
  struct stat home_st;
  bool bounded = !home.empty();
  if (bounded && stat(home.c_str(), &home_st) != 0) {
    error = "cannot open the home folder " + home + ": " + std::strerror(errno);
    return Fd();
  }
  // An absolute link walks down from / again: only where a folder is made and where the walk
  // ends must be inside the home.
  auto left_home = [&](int fd) {
    if (!bounded || Inside(fd, home_st)) return false;
    error = path + " leads out of the home folder " + home +
            " through a symbolic link; a user's manifest is only written inside the home folder";
    return true;
  };
  Fd root(open("/", kFolderFlags));
  if (root.fd < 0) {
    error = std::string("cannot open /: ") + std::strerror(errno);
    return Fd();
  }
  if (!SafeFd(root.fd, uid, true, "/", error)) return Fd();
  std::vector<Step> walk;
  walk.push_back({std::move(root), "/"});
  std::vector<std::string> parts = PathComponents(Absolute(path));
  std::deque<std::string> todo(parts.begin(), parts.end());
  int links = 0;
  while (!todo.empty()) {
    std::string name = todo.front();
    todo.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      if (walk.size() > 1) walk.pop_back();
      continue;
    }
    const Step& here = walk.back();
    std::string next = Join(here.path, name);
    struct stat st;
    if (fstatat(here.fd.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        error = "cannot inspect " + next + ": " + std::strerror(errno);
        return Fd();
      }
      if (!create) {
        if (missing) *missing = true;
        error = path + " does not exist";
        return Fd();
      }
      if (left_home(here.fd.fd)) return Fd();
      if (mkdirat(here.fd.fd, name.c_str(), kUserFolderMode) != 0 && errno != EEXIST) {
        error = "cannot create " + next + ": " + std::strerror(errno);
        return Fd();
      }
      todo.push_front(name);  // look again at what is there now
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) {
        error = "too many symbolic links in " + path;
        return Fd();
      }
      if (!FollowLink(here, name, st, uid, todo, walk, error)) return Fd();
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      error = next + " is not a folder";
      return Fd();
    }
    Fd fd(openat(here.fd.fd, name.c_str(), kFolderFlags));
    if (fd.fd < 0) {
      error = "cannot open " + next + ": " + std::strerror(errno);
      return Fd();
    }
    if (!SafeFd(fd.fd, uid, true, next, error)) return Fd();
    walk.push_back({std::move(fd), next});
  }
  if (left_home(walk.back().fd.fd)) return Fd();
  return std::move(walk.back().fd);
}

bool SafeManifestFolder(int fd, uid_t uid, const std::string& path, std::string& error) {
  return SafeFd(fd, uid, false, path, error);
}
