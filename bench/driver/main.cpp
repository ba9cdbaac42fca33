// The benchmark driver: starts hosts as a browser does and measures them side by side with the
// two reference hosts, pinned to one processor and unpinned, then prints one Markdown report.
//
//   driver [--host PATH] [--echo-min PATH] [--echo-cpp PATH] [--echo-log PATH]
//          [--echo-handoff PATH] [--cpu N]
//          [--startup-host NAME=PATH]... [--round-trip-host NAME=PATH]...
//          [--long-seconds S] [--quick]
//          [--only startup|messaging|forwarding|idle|scaling] [--host-cpu N]
//          | --print-quietest-cpu
//
// Paths default to the build tree the driver sits in (bench/ and bin/ beside each other).
// --startup-host adds a host to the start-up comparison (e.g. one built with other flags),
// --round-trip-host one to the side-by-side round trips;
// --long-seconds is the length of the pinned 8,000 reports/s run with stderr drained;
// --host-cpu runs it once more with the host's threads on that processor, apart from the
// driver's, to show what sharing one processor costs.
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "report.h"
#include "util.h"

namespace {

struct Options {
  std::string host, echo_min, echo_cpp, echo_log, echo_handoff, only;
  std::vector<HostProgram> startup_hosts, round_trip_hosts;
  int cpu = -1;
  int host_cpu = -1;
  double long_seconds = -1;
  bool quick = false;
};

std::string self_dir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

bool parse(int argc, char** argv, Options& o) {
  std::string dir = self_dir();
  o.host = dir + "/../bin/orbelin-plugin-sim";
  o.echo_min = dir + "/echo-min";
  o.echo_cpp = dir + "/echo-cpp";
  o.echo_log = dir + "/echo-log";
  o.echo_handoff = dir + "/echo-handoff";
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    bool has_value = i + 1 < argc;
    if (a == "--quick")
      o.quick = true;
    else if (a == "--print-quietest-cpu")
      o.only = "print-cpu";
    else if (a == "--host" && has_value)
      o.host = argv[++i];
    else if (a == "--echo-min" && has_value)
      o.echo_min = argv[++i];
    else if (a == "--echo-cpp" && has_value)
      o.echo_cpp = argv[++i];
    else if (a == "--echo-log" && has_value)
      o.echo_log = argv[++i];
    else if (a == "--host-cpu" && has_value)
      o.host_cpu = std::atoi(argv[++i]);
    else if (a == "--echo-handoff" && has_value)
      o.echo_handoff = argv[++i];
    else if (a == "--cpu" && has_value)
      o.cpu = std::atoi(argv[++i]);
    else if (a == "--only" && has_value)
      o.only = argv[++i];
    else if (a == "--long-seconds" && has_value)
      o.long_seconds = std::atof(argv[++i]);
    else if ((a == "--startup-host" || a == "--round-trip-host") && has_value &&
             std::strchr(argv[i + 1], '=') != nullptr) {
      std::string entry = argv[++i];
      size_t eq = entry.find('=');
      (a == "--startup-host" ? o.startup_hosts : o.round_trip_hosts)
          .push_back({entry.substr(0, eq), {entry.substr(eq + 1)}});
    } else
      return false;
  }
  return true;
}

bool runnable(const std::string& path) {
  return access(path.c_str(), X_OK) == 0;
}

void progress(const char* what, const std::string& host, const char* detail) {
  fprintf(stderr, "bench: %s %s %s\n", what, host.c_str(), detail);
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!parse(argc, argv, opt)) {
    fprintf(stderr,
            "usage: driver [--host PATH] [--echo-min PATH] [--echo-cpp PATH] [--echo-log PATH] "
            "[--cpu N] "
            "[--startup-host NAME=PATH]... [--round-trip-host NAME=PATH]... [--long-seconds S] "
            "[--quick] "
            "[--only startup|messaging|forwarding|idle|scaling]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);  // a host that dies must show as an error, not end the driver
  remember_affinity();
  if (opt.only == "print-cpu") {
    printf("%d\n", quietest_cpu());
    return 0;
  }
  RunReport report;
  report.machine = machine_summary();
  report.load_before = load_average();
  report.cpu = opt.cpu >= 0 ? opt.cpu : quietest_cpu();
  bool have_host = runnable(opt.host);
  if (!have_host) fprintf(stderr, "bench: no host at %s; reference hosts only\n", opt.host.c_str());

  HostProgram host{"orbelin-plugin", {opt.host}};
  HostProgram echo_min{"echo-min", {opt.echo_min}};
  HostProgram echo_cpp{"echo-cpp", {opt.echo_cpp}};
  HostProgram echo_log{"echo-log", {opt.echo_log}};
  HostProgram handoff{"echo-handoff", {opt.echo_handoff}};
  HostProgram handoff_log{"echo-handoff-log", {opt.echo_handoff}};
  HostProgram handoff_log_named{"echo-handoff-log-named", {opt.echo_handoff, "--named", "1"}};
  pin_to_cpu(report.cpu);
  if (have_host) {
    std::string error;
    report.log_volume = measure_log_volume(host, 500, error);
    if (!error.empty()) fprintf(stderr, "bench: log volume: %s\n", error.c_str());
  }
  double lines = report.log_volume.lines_per_message > 0 ? report.log_volume.lines_per_message : 16;
  double bytes = report.log_volume.bytes_per_line > 0 ? report.log_volume.bytes_per_line : 40;
  // The host writes all but about two lines of a message before its reply: the next frame's
  // "Going to read" line, and the main thread's "Message:" line races the worker's reply.
  int total = static_cast<int>(lines + 0.5);
  int after = total >= 2 ? 2 : total;
  report.echo_log_args = {"--before", std::to_string(total - after),
                          "--after",  std::to_string(after),
                          "--bytes",  std::to_string(static_cast<int>(bytes + 0.5))};
  echo_log.argv.insert(echo_log.argv.end(), report.echo_log_args.begin(),
                       report.echo_log_args.end());
  // The host's lines by thread: the worker writes six per getVersion before its reply; the main
  // thread the rest, seven before its post and three after it.
  int worker_lines = total >= 6 ? 6 : total;
  int main_after = total - worker_lines >= 3 ? 3 : total - worker_lines;
  report.handoff_log_args = {"--main-before", std::to_string(total - worker_lines - main_after),
                             "--main-after",  std::to_string(main_after),
                             "--worker",      std::to_string(worker_lines),
                             "--bytes",       report.echo_log_args.back()};
  for (HostProgram* h : {&handoff_log, &handoff_log_named})
    h->argv.insert(h->argv.end(), report.handoff_log_args.begin(), report.handoff_log_args.end());

  MessagingPlan plan;
  if (opt.quick) plan = MessagingPlan{10, 100, 1000, 4000};
  double forward_seconds = opt.quick ? 2 : 10;
  double long_seconds = opt.long_seconds > 0 ? opt.long_seconds : opt.quick ? 2 : 60;
  double idle_seconds = opt.quick ? 3 : 10;

  // Start-up first, pinned: echo-min, echo-cpp, the host, and any other builds of it, one sample
  // each in turn.
  if (opt.only.empty() || opt.only == "startup") {
    std::vector<HostProgram> hosts{echo_min, echo_cpp};
    if (have_host) hosts.push_back(host);
    for (const HostProgram& h : opt.startup_hosts) {
      if (runnable(h.argv[0])) {
        hosts.push_back(h);
      } else {
        fprintf(stderr, "bench: no host at %s\n", h.argv[0].c_str());
      }
    }
    for (size_t i = 2; i < hosts.size(); i++) report.startup_hosts.push_back(hosts[i].name);
    for (StderrMode mode : {StderrMode::kNull, StderrMode::kDrainedPipe}) {
      progress("start-up", "of every host", "pinned");
      for (SideBySideRow& row : measure_startups(hosts, mode, opt.quick ? 20 : 200))
        report.startups.push_back(std::move(row));
    }
  }
  // The round trip against the design floor, the hosts side by side (pinned): the host, the
  // floor, and the floor with a named semaphore as the host's.
  if (have_host && (opt.only.empty() || opt.only == "messaging")) {
    std::vector<HostProgram> hosts{handoff_log, handoff_log_named, host};
    for (const HostProgram& h : opt.round_trip_hosts) {
      if (runnable(h.argv[0]))
        hosts.push_back(h);
      else
        fprintf(stderr, "bench: no host at %s\n", h.argv[0].c_str());
    }
    for (StderrMode mode : {StderrMode::kNull, StderrMode::kDrainedPipe}) {
      progress("round trips", "side by side", "pinned");
      for (SideBySideRow& row : measure_round_trips(
               hosts, mode, plan.warmup, plan.round_trips / kRoundTripBlock, kRoundTripBlock))
        report.round_trips.push_back(std::move(row));
    }
  }
  if (have_host && (opt.only.empty() || opt.only == "scaling")) {
    progress("scaling", host.name, "pinned");
    report.scaling =
        measure_scaling(host, {1, 10, 100, 200}, opt.quick ? 20 : 100, opt.quick ? 5 : 20);
  }
  for (int pin = 0; pin < 2; pin++) {
    if (pin == 0)
      pin_to_cpu(report.cpu);
    else
      unpin();
    const char* pin_name = pin == 0 ? "pinned" : "unpinned";
    if (opt.only.empty() || opt.only == "messaging") {
      for (StderrMode mode : {StderrMode::kNull, StderrMode::kDrainedPipe}) {
        for (const HostProgram* h : {&echo_min, &echo_log, &handoff, &handoff_log, &host}) {
          if (h == &host && !have_host) continue;
          progress("messaging", h->name, pin_name);
          report.messaging[pin].push_back({h->name, mode, measure_messaging(*h, mode, plan)});
        }
      }
    }
    if (have_host && (opt.only.empty() || opt.only == "forwarding")) {
      // With stderr to /dev/null too, to show what the log lines of each report cost.
      for (StderrMode mode : {StderrMode::kDrainedPipe, StderrMode::kNull}) {
        for (int rate : {1000, 8000}) {
          progress("forwarding", host.name, pin_name);
          // The target's run is the long one: pinned, 8,000/s, stderr drained as browsers do.
          bool target = pin == 0 && rate == 8000 && mode == StderrMode::kDrainedPipe;
          report.forwarding[pin].push_back(
              measure_forwarding(host, mode, rate, target ? long_seconds : forward_seconds));
          report.forwarding_modes[pin].push_back(mode);
        }
      }
      if (pin == 0 && opt.host_cpu >= 0) {
        progress("forwarding", host.name, "host on a processor of its own");
        report.forwarding[pin].push_back(
            measure_forwarding(host, StderrMode::kDrainedPipe, 8000, long_seconds, opt.host_cpu));
        report.forwarding_modes[pin].push_back(StderrMode::kDrainedPipe);
      }
    }
    if (have_host && (opt.only.empty() || opt.only == "idle")) {
      progress("idle", host.name, pin_name);
      report.idle[pin] = measure_idle(host, StderrMode::kDrainedPipe, idle_seconds);
      report.have_idle[pin] = true;
    }
  }
  unpin();
  report.load_after = load_average();
  print_report(report);
  return 0;
}
