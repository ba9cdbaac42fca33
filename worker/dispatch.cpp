// One inbound message: its "call" decides the handler. Only "open" and "write" have error
// replies; anything malformed or unknown is logged and left unanswered.
#include "host/framing.h"
#include "host/log.h"
#include "host/outside_text.h"
#include "readers/device_list.h"
#include "worker/worker.h"

namespace {

nlohmann::json Reply(const std::string& call, nlohmann::json response) {
  nlohmann::json reply;
  reply["call"] = call;
  reply["response"] = std::move(response);
  return reply;
}

bool ExitCall(WorkerState& state) {
  LogText("EXIT Called\n");
  state.running = false;
  if (state.open_device != nullptr) {
    hid_device* old = state.open_device;
    state.open_device = nullptr;
    hid_close(old);
  }
  hid_exit();
  return true;
}

}  // namespace

bool DispatchMessage(const InboundMessage& inbound, WorkerState& state) {
  const nlohmann::json& message = inbound.value;
  LogText("JSON Message (OBJ1): " + inbound.shown + "\n");
  auto call = message.find("call");  // end() for anything but an object
  if (call == message.end() || !call->is_string()) {
    LogText("Unknown Message\n");
    return false;
  }
  const std::string& name = call->get_ref<const std::string&>();
  LogText("CALL present in JSON message: " + OutsideText(name) + "\n");
  if (name == "getDevices") {
    LogText("getDevices() called\n");
    SendMessage(Reply(name, Enumerate()));
  } else if (name == "open") {
    OpenCall(message, state);
  } else if (name == "write") {
    WriteCall(message, state);
  } else if (name == "getVersion") {
    SendVersionReply();
  } else if (IsExitCall(message)) {
    return ExitCall(state);
  } else {
    LogText("Unknown Call\n");
  }
  return false;
}
