#include "startup.h"

std::vector<StartupRow> measure_startups(const std::vector<HostProgram>& hosts, StderrMode mode,
                                         int rounds) {
  std::vector<StartupRow> rows;
  for (const HostProgram& h : hosts) rows.push_back({h.name, mode, "", {}});
  for (int round = 0; round < rounds; round++) {
    for (size_t i = 0; i < hosts.size(); i++) {
      if (!rows[i].error.empty()) continue;
      double us = 0;
      if (measure_startup(hosts[i], mode, us, rows[i].error)) rows[i].us.push_back(us);
    }
  }
  return rows;
}
