// What the bus server answers to its clients' requests: "sync", "is_open", "open", "close",
// "set_report" and "get_report". The server arbitrates exclusive opens among its clients.
#include <algorithm>

#include "bus/server_state.h"
#include "bus/wire.h"

namespace sim::server_detail {

namespace {

using nlohmann::json;

// Carries one request through its handler. The answer starts out as success, so a handler touches
// it only to add data or to report failure through fail.
struct Request {
  int client;
  std::string path;
  std::string who;  // "<client> <path>", for event lines
  json answer;
};

void fail(Request& r, const char* error) {
  r.answer["ok"] = false;
  r.answer["error"] = error;
}

// The pointer leads into the holders vector and is valid only until that vector next changes.
ServerHolder* holder_of(ServerPath& state, int client) {
  auto it = std::find_if(state.holders.begin(), state.holders.end(),
                         [&](const ServerHolder& h) { return h.client == client; });
  return it == state.holders.end() ? nullptr : &*it;
}

// A path can have many shared holders and at most one seizing one. With client 1 shared, client 2
// may still seize and then alone gets input; after that a new client is "busy" whether it asks for
// shared or exclusive.
void open(BusServer& s, Request& r, bool seize) {
  if (!is_plugged(s, r.path)) {
    fail(r, "no device");
    s.events.push_back("open-failed " + r.who);
    return;
  }
  ServerPath& state = s.paths[r.path];
  if (state.gone_on_open) {
    // Cleared first so that it fires once: after the collection is plugged again, the next open
    // proceeds normally.
    state.gone_on_open = false;
    fail(r, "no device");
    s.events.push_back("gone " + r.who);
    // Broadcasts the unplug event at once, while the answer waits for handle_request, so the
    // client sees the device vanish before its open fails. `state` is still valid, because
    // unplugging keeps the path's entry.
    unplug_locked(s, r.path);
    return;
  }
  if (state.refuse_open) {
    fail(r, "refused");
    s.events.push_back("refused " + r.who);
  } else if (holder_of(state, r.client)) {
    // The client arbitrates among its own device objects; a repeated open changes nothing.
  } else if (std::any_of(state.holders.begin(), state.holders.end(),
                         [](const ServerHolder& h) { return h.seize; })) {
    // Only a seize keeps others out; a seize itself pre-empts shared holders (see send_input).
    fail(r, "busy");
    s.events.push_back("busy " + r.who);
  } else {
    state.holders.push_back({r.client, seize});
    s.events.push_back("open " + r.who);
    s.changed.notify_all();
  }
}

void close(BusServer& s, Request& r) {
  auto it = s.paths.find(r.path);
  // After an unplug the holders are already cleared, so a late close gets "not open" and logs no
  // close event.
  if (it == s.paths.end() || !holder_of(it->second, r.client)) return fail(r, "not open");
  ServerPath& state = it->second;
  state.holders.erase(std::remove_if(state.holders.begin(), state.holders.end(),
                                     [&](const ServerHolder& h) { return h.client == r.client; }),
                      state.holders.end());
  s.events.push_back("close " + r.who);
  s.changed.notify_all();
}

// Checks shared by both report directions; false (with the answer set) when the client may not.
bool may_transfer(BusServer& s, Request& r) {
  if (!is_plugged(s, r.path)) {
    fail(r, "no device");
    return false;
  }
  // Any holder passes, shared or seizing: a seize diverts input but does not stop the shared
  // holders' reports.
  if (!holder_of(s.paths[r.path], r.client)) {
    fail(r, "not open");
    return false;
  }
  return true;
}

// Returns whether the report is to be echoed once the answer is out.
bool set_report(BusServer& s, Request& r, const json& message) {
  const auto type = wire::get_int(message, "type", 0);
  const auto id = wire::get_int(message, "id", 0);
  auto data = wire::from_hex(wire::get_string(message, "data"));
  // A missing "data" reads as an empty string and decodes to an empty report, which is accepted;
  // only odd-length or non-hex text is refused here.
  if ((type != 1 && type != 2) || !data) {
    fail(r, "bad request");
    return false;
  }
  if (!may_transfer(s, r)) return false;
  ServerPath& state = s.paths[r.path];
  const std::string what = r.who + " type=" + std::to_string(type) + " id=" + std::to_string(id) +
                           " data=" + wire::to_hex(*data);
  if (state.fail_writes) {
    // A failed or held write is logged but not added to `written`, so server_wait_written does not
    // count it.
    fail(r, "write failed");
    s.events.push_back("write-failed " + what);
    return false;
  }
  if (state.hold_writes) {
    fail(r, "held");
    s.events.push_back("write-held " + what);
    return false;
  }
  state.written.push_back({static_cast<int>(type), static_cast<int>(id), *data});
  s.events.push_back("write " + what);
  s.changed.notify_all();
  // Only type 1 is echoed; a type 2 report is recorded the same way but never comes back as input.
  return type == 1 && s.echo;
}

void get_report(BusServer& s, Request& r, const json& message) {
  const auto id = wire::get_int(message, "id", 0);
  // The fallback of -1 makes a missing length a bad request, while an explicit 0 is allowed and
  // yields empty data.
  const auto length = wire::get_int(message, "length", -1);
  if (wire::get_int(message, "type", 0) != 2 || length < 0) return fail(r, "bad request");
  if (!may_transfer(s, r)) return;
  auto& answers = s.paths[r.path].feature_answers;
  if (answers.empty()) {
    s.events.push_back("feature-failed " + r.who + " id=" + std::to_string(id));
    return fail(r, "no answer");
  }
  // Taken out of the queue only after all checks have passed, so a refused request does not use up
  // an answer.
  std::vector<uint8_t> report = std::move(answers.front());
  answers.pop_front();
  // Cuts but never pads: a 5-byte answer to a length of 3 returns the first 3 bytes, and to a
  // length of 8 all 5.
  if (report.size() > static_cast<size_t>(length)) report.resize(static_cast<size_t>(length));
  r.answer["data"] = wire::to_hex(report);
  s.events.push_back("feature " + r.who + " id=" + std::to_string(id) +
                     " data=" + r.answer["data"].get<std::string>());
}

}  // namespace

// Runs with `mu` held by the server thread. Each line that parses as an object gets exactly one
// answer, whose "re" repeats the request's "req".
void handle_request(BusServer& s, int client, const std::string& line) {
  auto message = wire::parse_object(line);
  if (!message) {
    // Without an object there is no "req" to answer to, so the line is only logged and the
    // connection stays open.
    s.events.push_back("bad-line " + std::to_string(client));
    return;
  }
  const std::string op = wire::get_string(*message, "op");
  Request r{client, wire::get_string(*message, "path"), "", {}};
  r.who = std::to_string(client) + " " + r.path;
  r.answer = {{"re", wire::get_int(*message, "req", 0)}, {"ok", true}};
  bool echo = false;
  if (op == "sync") {
  } else if (op == "is_open") {
    auto it = s.paths.find(r.path);
    r.answer["open"] = it != s.paths.end() && !it->second.holders.empty();
  } else if (op == "open") {
    // A request that leaves out "seize" opens exclusively.
    open(s, r, wire::get_bool(*message, "seize", true));
  } else if (op == "close") {
    close(s, r);
  } else if (op == "set_report") {
    echo = set_report(s, r, *message);
  } else if (op == "get_report") {
    get_report(s, r, *message);
  } else {
    fail(r, "unknown op");
  }
  send_to(s, client, r.answer);
  // After the answer, as a device answers once the write has completed.
  if (echo) {
    auto data = wire::from_hex(wire::get_string(*message, "data"));
    // Dereferencing is fine because `echo` is true only after set_report decoded this same text.
    // The report goes out by the usual input rules, so the writer itself gets nothing if another
    // client has seized the path.
    send_input(s, r.path, *data);
    // Logs the hex as the client sent it, while the write event re-encodes it: "0A" appears there
    // as "0a".
    s.events.push_back("echo " + r.who + " data=" + wire::get_string(*message, "data"));
  }
}

}  // namespace sim::server_detail
