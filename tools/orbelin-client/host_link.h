// The client's side of one host process: started on two pipes as a browser starts it, spoken to
// in length-prefixed frames.
#ifndef ORBELIN_TOOLS_CLIENT_HOST_LINK_H
#define ORBELIN_TOOLS_CLIENT_HOST_LINK_H

#include <sys/types.h>

#include <optional>
#include <string>

struct HostLink {
  pid_t pid = -1;
  int to_host = -1;     // the host's stdin
  int from_host = -1;   // the host's stdout
  std::string pending;  // bytes read from the host and not yet returned as a frame
};

// Starts `program` with no arguments; its stderr goes to `log_path`, or stays ours when empty.
// False, with a message on our stderr, when it cannot be started.
bool StartHost(const std::string& program, const std::string& log_path, HostLink& link);

// One frame with `body`; false when the host no longer reads.
bool SendFrame(HostLink& link, const std::string& body);

// The next frame's body, or nothing when none is complete within `timeout_ms` or the host's
// output has ended.
std::optional<std::string> ReceiveFrame(HostLink& link, int timeout_ms);

// Closes the host's input and waits up to `timeout_ms` for it to end, then ends it. Its wait
// status.
int FinishHost(HostLink& link, int timeout_ms);

#endif  // ORBELIN_TOOLS_CLIENT_HOST_LINK_H
