#include "readers/self_test.h"

#include <errno.h>
#include <semaphore.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hid.h"
#include "host/identity.h"
#include "host/inbound_queue.h"
#include "host/log.h"
#include "host/signals.h"
#include "host/write_all.h"
#include "readers/catalogue.h"
#include "readers/data_interface.h"

namespace {

// One report line on standard output, in one write so that it never interleaves with the
// diagnostic lines on standard error of the same run.
void Report(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Report(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) return;
  size_t length = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
  // A failure means nobody reads the report any more; the verdict still stands.
  WriteAll(STDOUT_FILENO, line, length);
}

// The reason a reader did not open, on stderr; where the platform says what to do about a
// refused access, that follows as a hint.
void LogReason(const OpenFailure& why) {
  LogText("reason: " + why.text + "\n");
  if (why.kind == HID_REASON_DENIED && kAccessDeniedHint != nullptr) {
    LogText(std::string("hint: ") + kAccessDeniedHint + "\n");
  }
}

// Lists every collection, names the supported readers' ones, and reports whether a reader
// opens. Runs between hid_init and hid_exit; changes no verdict.
void ReportReaders() {
  hid_device_info* devices = hid_enumerate(0, 0);
  int device_count = 0;
  int reader_count = 0;
  for (const hid_device_info* e = devices; e != nullptr; e = e->next) {
    ++device_count;
    if (!IsSupportedReader(e->vendor_id, e->product_id)) continue;
    ++reader_count;
    Report("reader=%04hx:%04hx if=%d usage=%04hx:%04hx keyboard=%d\n", e->vendor_id, e->product_id,
           e->interface_number, e->usage_page, e->usage, IsKeyboardCollection(*e) ? 1 : 0);
  }
  hid_free_enumeration(devices);
  Report("hid_devices=%d\n", device_count);
  Report("reader_collections=%d\n", reader_count);

  if (reader_count == 0) {
    Report("reader_open=SKIPPED no supported reader connected\n");
    return;
  }
  hid_device* reader = nullptr;
  std::vector<OpenFailure> reasons;  // of the models present, in catalogue order
  for (size_t i = 0; i < kSupportedProductCount && reader == nullptr; ++i) {
    OpenFailure why;
    reader = OpenDataInterface(kSupportedVendorId, supportedProducts[i].product_id, &why);
    if (reader == nullptr && why.attached) reasons.push_back(why);
  }
  if (reader == nullptr) {
    Report("reader_open=FAIL (device present but could not be opened)\n");
    for (const OpenFailure& why : reasons) LogReason(why);
    return;
  }
  Report("reader_open=OK\n");
  hid_close(reader);
}

}  // namespace

int SelfTest() {
  // A termination signal ends the run as it ends host mode: the semaphore's name removed, then
  // death by the signal; a slow HID start (a bus that does not answer) is when one comes. Also
  // ignores SIGPIPE: a reader of the report that stops early (| head) makes the writes fail
  // instead of ending the run before the reader is closed and the name removed.
  PrepareSignals();  // before hid_init starts any thread, which inherits the signal mask
  int failures = 0;  // only the semaphore and the HID layer's start count
  Report("version=%s\n", kVersion);
  Report("platform=%s\n", kPlatformName);
  InitSemName();
  Report("semaphore_name=%s\n", semname);

  sem_t* sem = CreateWakeUpSemaphore();
  if (sem == SEM_FAILED) {
    int err = errno;
    // Without a semaphore the reader is still opened, just with nothing to post.
    from_browser_notify = nullptr;
    Report("semaphore=FAIL errno=%d %s\n", err, strerror(err));
    ++failures;
  } else {
    from_browser_notify = sem;
    Report("semaphore=OK\n");
  }
  // After from_browser_notify is set, which the signal thread reads. Without the thread the run
  // goes on with the signals as they were at start.
  if (!StartSignalThread()) Log("Cannot start the signal thread\n");

  if (hid_init() != 0) {
    Report("hid_init=FAIL\n");
    ++failures;
  } else {
    Report("hid_init=OK\n");
    ReportReaders();
    hid_exit();
  }

  StopSignalThread();  // before the semaphore goes, since the thread reads from_browser_notify
  if (from_browser_notify != nullptr) DestroyWakeUpSemaphore();
  from_browser_notify = nullptr;
  Report("selftest=%s\n", failures == 0 ? "OK" : "FAIL");
  return failures == 0 ? 0 : 1;
}
