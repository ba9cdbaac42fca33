// virtual-reader --socket PATH [--devices FILE]: serves a simulated HID bus on a Unix socket
// (the one ORBELIN_HID_SIM names) with the devices of a file, or the built-in defaults, and takes
// commands on stdin. Ends on end of input, `quit`, SIGINT and SIGTERM, removing its socket.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "bus/wire.h"
#include "commands.h"

namespace {

int signal_pipe[2] = {-1, -1};

void on_signal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(signal_pipe[1], &byte, 1);
  errno = saved;
}

// SIGINT and SIGTERM become a byte on a pipe that the main loop watches beside stdin.
bool catch_signals() {
  if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);  // a reader of our stdout that goes away is no reason to die
  return true;
}

// Runs commands from stdin until its end, `quit` or a signal.
void command_loop(vreader::Context& context) {
  std::string pending;
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signal_pipe[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    char chunk[4096];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    pending.append(chunk, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!vreader::run_command(context, line)) return;
    }
  }
}

int usage() {
  std::fprintf(stderr, "usage: virtual-reader --socket PATH [--devices FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string socket_path, devices_file;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--socket" || arg == "--devices") && i + 1 < argc) {
      (arg == "--socket" ? socket_path : devices_file) = argv[++i];
    } else {
      return usage();
    }
  }
  if (socket_path.empty()) return usage();

  vreader::Context context{nullptr, vreader::default_devices()};
  if (!devices_file.empty()) {
    std::string error;
    auto devices = vreader::load_devices(devices_file, error);
    if (!devices) {
      std::fprintf(stderr, "virtual-reader: %s\n", error.c_str());
      return 2;
    }
    context.devices = *devices;
  }
  if (!catch_signals()) return 1;
  context.server = sim::server_start(socket_path);
  if (!context.server) {
    std::fprintf(stderr, "virtual-reader: cannot listen on %s\n", socket_path.c_str());
    return 1;
  }
  sim::server_echo(context.server, true);
  sim::server_on_event(context.server, vreader::say);
  for (const auto& device : context.devices) vreader::plug_device(context, device);
  vreader::say("ready " + socket_path);

  command_loop(context);

  sim::server_stop(context.server);  // disconnects every client and removes the socket
  vreader::say("bye");
  ::close(signal_pipe[0]);
  ::close(signal_pipe[1]);
  return 0;
}
