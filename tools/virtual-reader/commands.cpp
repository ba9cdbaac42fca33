// The command language: list, plug, unplug, send, fail-writes, hold-writes, refuse-open, echo,
// written, quit.
#include "commands.h"

#include <cstdio>
#include <mutex>
#include <sstream>

#include "bus/wire.h"

namespace vreader {

namespace {

std::string hex16(long long value) {
  // The mask keeps the low 16 bits, so 5 gives 0x0005 and -1 gives 0xffff; at most six characters
  // and a NUL go into the 16.
  char text[16];
  std::snprintf(text, sizeof text, "0x%04llx", value & 0xFFFF);
  return text;
}

std::string number(const sim::Collection& c, const char* name) {
  auto it = c.props.find(name);
  // A property that is absent or holds something other than an integer is shown as "-".
  if (it == c.props.end() || !std::holds_alternative<long long>(it->second)) return "-";
  return hex16(std::get<long long>(it->second));
}

void list(Context& context) {
  const auto collections = sim::server_collections(context.server);
  for (const auto& c : collections) {
    const std::string path = c.path.value_or("(no path)");
    // For a collection without a path, `path` holds a placeholder, so c.path is tested before the
    // server is asked; such a collection shows open=no.
    say("collection " + path + " vendor=" + number(c, "VendorID") +
        " product=" + number(c, "ProductID") + " usage=" + number(c, "PrimaryUsagePage") + "/" +
        number(c, "PrimaryUsage") +
        " open=" + (c.path && sim::server_is_open(context.server, path) ? "yes" : "no"));
  }
  // Printed for an empty bus too, so whoever reads the output knows the list is complete.
  say("listed " + std::to_string(collections.size()));
}

bool has_path(Context& context, const std::string& path) {
  for (const auto& c : sim::server_collections(context.server))
    if (c.path == path) return true;
  return false;
}

// The paths a word names: a path on the bus, or every collection of a named device. A word that is
// neither stands for itself, so faults can be set for a path before it is plugged.
std::vector<std::string> resolve(Context& context, const std::string& word) {
  // A path on the bus wins over a device of the same name.
  if (has_path(context, word)) return {word};
  for (const auto& device : context.devices) {
    if (device.name != word) continue;
    std::vector<std::string> paths;
    for (const auto& c : device.collections)
      if (c.path) paths.push_back(*c.path);
    // The list is empty if none of the device's collections has a path; the word itself is then
    // not tried, and callers have nothing to work on. Collections are included whether or not they
    // are plugged.
    return paths;
  }
  return {word};
}

void plug(Context& context, const std::string& what) {
  // Known device names come first, and a word that matches none is taken as a file to load.
  for (const auto& device : context.devices) {
    if (device.name == what) return plug_device(context, device);
  }
  std::string error;
  auto devices = load_devices(what, error);
  if (!devices) return say("error no device named " + what + " (" + error + ")");
  // Devices from a file are not added to context.devices, so later commands reach their
  // collections by path, not by device name.
  for (const auto& device : *devices) plug_device(context, device);
}

void unplug(Context& context, const std::string& what) {
  bool any = false;
  for (const auto& path : resolve(context, what)) {
    // Resolve can return a path that is not on the bus: an unknown word as it stands, or a
    // collection of a device that is not plugged. With nothing left to unplug, the error below is
    // printed.
    if (!has_path(context, path)) continue;
    sim::server_unplug(context.server, path);
    say("unplugged " + path);
    any = true;
  }
  if (!any) say("error no collection " + what);
}

void send(Context& context, const std::string& what, const std::string& hex) {
  // The hex is checked before any path is looked up, so a bad report reaches no collection.
  auto report = sim::wire::from_hex(hex);
  if (!report) return say("error not hex: " + hex);
  bool any = false;
  for (const auto& path : resolve(context, what)) {
    // A path that does not take the report is passed over in silence; the error comes only when
    // none of them took it.
    if (!sim::server_send_input(context.server, path, *report)) continue;
    say("sent " + path + " data=" + sim::wire::to_hex(*report));
    any = true;
  }
  if (!any) say("error nobody holds " + what + " open");
}

void set_fault(Context& context, const std::string& command, const std::string& what, bool on) {
  // `command` is one of the three names below, which run_command has checked. The same word is
  // both switch and start of the answer, so a new fault needs a line here and a place in
  // run_command's condition.
  for (const auto& path : resolve(context, what)) {
    if (command == "fail-writes") sim::server_fail_writes(context.server, path, on);
    if (command == "refuse-open") sim::server_refuse_open(context.server, path, on);
    if (command == "hold-writes") sim::server_hold_writes(context.server, path, on);
    say(command + " " + path + (on ? " on" : " off"));
  }
}

// "on" or "off" into `on`; false for anything else.
bool switch_value(const std::string& word, bool& on) {
  // Any other word also sets `on` to false, so the value means something only when the function
  // returns true.
  on = word == "on";
  return word == "on" || word == "off";
}

void written(Context& context, const std::string& what) {
  for (const auto& path : resolve(context, what)) {
    const auto reports = sim::server_written(context.server, path);
    for (const auto& w : reports)
      say("report " + path + " type=" + std::to_string(w.type) +
          " id=" + std::to_string(w.report_id) + " data=" + sim::wire::to_hex(w.data));
    // The count follows the reports and closes them; a path with none still gets its line, ending
    // in 0.
    say("written " + path + " " + std::to_string(reports.size()));
  }
}

const char* const kHelp =
    "commands (NAME: a device of the devices file, for each of its collections): list | "
    "plug FILE|NAME | unplug PATH|NAME | send PATH|NAME HEX | fail-writes PATH|NAME on|off | "
    "hold-writes PATH|NAME on|off | refuse-open PATH|NAME on|off | echo on|off | written PATH|NAME "
    "| quit";

}  // namespace

void say(const std::string& line) {
  // One lock for all callers in the process, so that a line and its line break stay together when
  // several threads write. The flush makes each line visible at once, even when the output is a
  // pipe.
  static std::mutex output;
  std::lock_guard lock(output);
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void plug_device(Context& context, const Device& device) {
  for (const auto& c : device.collections) {
    // Checked per collection, so a device that is partly plugged gets its remaining ones. A
    // collection without a path cannot be matched to one on the bus and is plugged each time.
    if (c.path && has_path(context, *c.path)) {
      say("error already plugged " + *c.path);
      continue;
    }
    sim::server_plug(context.server, c);
    say("plugged " + c.path.value_or("(no path)"));
  }
}

// Runs one line and returns false for quit alone; a mistake prints an error and returns true, so
// the caller can go on reading.
bool run_command(Context& context, const std::string& line) {
  std::istringstream words(line);
  std::string command, first, second, extra;
  // Words the line does not have stay empty, so the tests for empty strings below check the number
  // of words. `extra` is there to catch a fourth: "send A 01 02" is refused instead of losing its
  // last part.
  words >> command >> first >> second >> extra;
  bool on = false;
  if (command.empty()) return true;
  if (!extra.empty()) {
    say("error too many words: " + line);
  } else if (command == "quit") {
    return false;
  } else if (command == "list" && first.empty()) {
    list(context);
  } else if (command == "plug" && !first.empty() && second.empty()) {
    plug(context, first);
  } else if (command == "unplug" && !first.empty() && second.empty()) {
    unplug(context, first);
  } else if (command == "send" && !second.empty()) {
    send(context, first, second);
  } else if ((command == "fail-writes" || command == "refuse-open" || command == "hold-writes") &&
             switch_value(second, on)) {
    set_fault(context, command, first, on);
  } else if (command == "echo" && switch_value(first, on) && second.empty()) {
    sim::server_echo(context.server, on);
    say("echo " + first);
  } else if (command == "written" && !first.empty() && second.empty()) {
    written(context, first);
  } else if (command == "help") {
    say(kHelp);
  } else {
    // A known command with the wrong number of words, or with a switch other than on or off, ends
    // here too: "plug" alone or "echo maybe" gets this answer.
    say("error unknown command: " + line + " (" + kHelp + ")");
  }
  return true;
}

}  // namespace vreader
