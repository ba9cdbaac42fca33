/*
 * Samples several hosts in turn, so that a slow spell of the machine is spread over them instead
 * of falling on one. Start-ups launch a host per sample; round trips keep all hosts running and
 * give each a block per round.
 */
#include "side_by_side.h"

#include <memory>

#include "frames.h"

std::vector<SideBySideRow> measure_startups(const std::vector<HostProgram>& hosts, StderrMode mode,
                                            int rounds) {
  std::vector<SideBySideRow> rows;
  for (const HostProgram& h : hosts) rows.push_back({h.name, mode, "", {}});
  for (int round = 0; round < rounds; round++) {
    for (size_t i = 0; i < hosts.size(); i++) {
      // A failed host sits out later rounds while the others go on.
      if (!rows[i].error.empty()) continue;
      double us = 0;
      if (measure_startup(hosts[i], mode, us, rows[i].error)) rows[i].us.push_back(us);
    }
  }
  return rows;
}

std::vector<SideBySideRow> measure_round_trips(const std::vector<HostProgram>& hosts,
                                               StderrMode mode, int warmup, int rounds, int block) {
  std::vector<SideBySideRow> rows;
  // Child holds threads and atomics: it stays where it was made.
  std::vector<std::unique_ptr<Child>> children;
  std::vector<FrameReader> readers(hosts.size());
  // rows, children and readers share the index i, so both pushes come before any `continue`.
  for (size_t i = 0; i < hosts.size(); i++) {
    rows.push_back({hosts[i].name, mode, "", {}});
    children.push_back(std::make_unique<Child>());
    Child& child = *children.back();
    if (!child_prepare(child, mode, 300)) {
      rows[i].error = "cannot make pipes";
      continue;
    }
    readers[i].fd = child.from_host;
    if (!child_launch(child, hosts[i].argv, {}, kNoBus))
      rows[i].error = "cannot start";
    else if (!round_trips(child, readers[i], warmup, nullptr))
      rows[i].error = "warm-up";
  }
  for (int round = 0; round < rounds; round++) {
    for (size_t i = 0; i < hosts.size(); i++) {
      if (rows[i].error.empty() && !round_trips(*children[i], readers[i], block, &rows[i].us))
        rows[i].error = "round trips";
    }
  }
  for (size_t i = 0; i < hosts.size(); i++) {
    // Failed hosts are finished too. A bad exit status fails a row that was good until then, but
    // does not replace an earlier error.
    int status = child_finish(*children[i]);
    if (rows[i].error.empty() && status != 0)
      rows[i].error = "exit status " + std::to_string(status);
  }
  return rows;
}
