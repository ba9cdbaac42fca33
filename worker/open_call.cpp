// The "open" call: the first catalogue model that is attached and opens wins. The reader's
// strings are read for the log only.
#include <wchar.h>

#include <string>

#include "host/framing.h"
#include "host/log.h"
#include "readers/catalogue.h"
#include "readers/data_interface.h"
#include "readers/device_list.h"
#include "worker/worker.h"

namespace {

constexpr size_t kStringBufferSize = 255;  // wide characters

// Walks the catalogue in table order; true when a row opened.
bool OpenFirstSupported(WorkerState& state) {
  for (size_t row = 0; row < kSupportedProductCount; ++row) {
    const SupportedProduct& product = supportedProducts[row];
    OpenFailure why;
    hid_device* device = OpenDataInterface(kSupportedVendorId, product.product_id, &why);
    if (device != nullptr) {
      state.open_device = device;
      state.open_product_id = product.product_id;
      Log("opened %s (0x%04x:0x%04x)\n", product.name, kSupportedVendorId, product.product_id);
      return true;
    }
    Log("unable to open %s (0x%04x:0x%04x)\n", product.name, kSupportedVendorId,
        product.product_id);
    LogText("reason: " + why.text + "\n");
  }
  return false;
}

// The strings go out as UTF-8 text: a wide conversion in the C locale drops any line with a
// character beyond ASCII.
std::string Text(const wchar_t* text) {
  return wstring_to_utf8(std::wstring(text));
}

void LogReaderStrings(hid_device* device) {
  wchar_t buffer[kStringBufferSize];
  buffer[0] = 0;
  if (hid_get_manufacturer_string(device, buffer, kStringBufferSize) < 0) {
    LogText("Unable to read manufacturer string\n");
  }
  LogText("Manufacturer String: " + Text(buffer) + "\n");
  buffer[0] = 0;
  if (hid_get_product_string(device, buffer, kStringBufferSize) < 0) {
    LogText("Unable to read product string\n");
  }
  LogText("Product String: " + Text(buffer) + "\n");
  buffer[0] = 0;
  if (hid_get_serial_number_string(device, buffer, kStringBufferSize) < 0) {
    LogText("Unable to read serial number string\n");
  }
  Log("Serial Number String: (%d) %s\n", static_cast<int>(buffer[0]), Text(buffer).c_str());
}

}  // namespace

void OpenCall(const nlohmann::json&, WorkerState& state) {
  LogText("open() called\n");
  nlohmann::json reply;
  reply["call"] = "open";
  if (state.open_device == nullptr) {
    if (!OpenFirstSupported(state)) {
      reply["response"] = {{"error", "Unable to open device"}};
      SendMessage(reply);
      return;
    }
    LogReaderStrings(state.open_device);
    hid_set_nonblocking(state.open_device, 1);  // slot 1 polls; it must never wait
    state.cut_said = false;
    // It opens all the same, as the page asked; the log says why nothing will come of it.
    if (hid_has_input_reports(state.open_device) == 0) {
      LogText("The reader declares no input reports: nothing it sends can reach the page\n");
    }
  }
  reply["response"] = {{"success", "Device Open"},
                       {"vendorId", std::to_string(kSupportedVendorId)},
                       {"productId", std::to_string(state.open_product_id)}};
  SendMessage(reply);
}
