/*
 * Gives bus tests device objects, a run loop on a thread of its own, and a record of the callbacks
 * made there. A test schedules a device on a LoopThread and registers a Recorder with Listen; the
 * loop's thread then appends each call under the recorder's mutex and wakes the test waiting on
 * it. That wait can end while the callback is still returning, so Settle is the step to take
 * before closing or unregistering from the test's thread.
 */
#include "bus_fixture.h"

#include <filesystem>

namespace bustest {

// The caller owns the returned object and must release it; null means that the registry has no
// entry at this path.
IOHIDDeviceRef DeviceAt(const std::string& path) {
  io_registry_entry_t entry = IORegistryEntryFromPath(kIOMasterPortDefault, path.c_str());
  if (entry == MACH_PORT_NULL) return nullptr;
  IOHIDDeviceRef device = IOHIDDeviceCreate(kCFAllocatorDefault, entry);
  IOObjectRelease(entry);
  return device;
}

// The pointers are not retained, so they last only as long as the set, or another owner, holds the
// objects. A null set gives an empty vector.
std::vector<IOHIDDeviceRef> Devices(CFSetRef set) {
  std::vector<const void*> values(set ? static_cast<size_t>(CFSetGetCount(set)) : 0);
  if (set) CFSetGetValues(set, values.data());
  std::vector<IOHIDDeviceRef> devices;
  for (const void* v : values) devices.push_back(static_cast<IOHIDDeviceRef>(const_cast<void*>(v)));
  return devices;
}

std::optional<long long> Number(IOHIDDeviceRef device, const char* key) {
  CFStringRef name = CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingASCII);
  // Borrowed from the device under the Get rule, so only the key made here is released.
  CFTypeRef value = IOHIDDeviceGetProperty(device, name);
  CFRelease(name);
  SInt32 number = 0;
  if (!value || CFGetTypeID(value) != CFNumberGetTypeID()) return std::nullopt;
  if (!CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &number))
    return std::nullopt;
  return number;
}

std::optional<std::u16string> Text(IOHIDDeviceRef device, const char* key) {
  CFStringRef name = CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingASCII);
  CFTypeRef value = IOHIDDeviceGetProperty(device, name);
  CFRelease(name);
  if (!value || CFGetTypeID(value) != CFStringGetTypeID()) return std::nullopt;
  return cfsim_string_units(static_cast<CFStringRef>(value));
}

std::optional<std::string> PathOf(IOHIDDeviceRef device) {
  io_string_t path;
  if (IORegistryEntryGetPath(IOHIDDeviceGetService(device), kIOServicePlane, path) != 0)
    return std::nullopt;
  return std::string(path);
}

LoopThread::LoopThread(const char* mode)
    : mode_(CFStringCreateWithCString(kCFAllocatorDefault, mode, kCFStringEncodingASCII)) {
  std::mutex mu;
  std::condition_variable ready;
  // The thread captures mu and ready, locals of this constructor, by reference. That holds because
  // the constructor waits below until loop_ is set, and the thread does not use them after that
  // block.
  thread_ = std::thread([&] {
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    CFRunLoopSourceContext context = {};
    // Signalled by the destructor: a stop made while the loop is between runs would be lost.
    context.perform = [](void*) { CFRunLoopStop(CFRunLoopGetCurrent()); };
    CFRunLoopSourceRef source = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &context);
    CFRunLoopAddSource(loop, source, mode_);
    CFRunLoopSourceContext settle = {};
    settle.info = this;
    settle.perform = Settled;
    CFRunLoopSourceRef settle_source = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &settle);
    CFRunLoopAddSource(loop, settle_source, mode_);
    {
      std::lock_guard lock(mu);
      loop_ = loop;
      keep_alive_ = source;
      settle_ = settle_source;
      // Notified with mu still held: otherwise the constructor could see loop_, return and destroy
      // the condition variable before this call.
      ready.notify_all();
    }
    while (!quit_) CFRunLoopRunInMode(mode_, 1.0, false);
    CFRunLoopRemoveSource(loop, settle_source, mode_);
    CFRelease(settle_source);
    CFRunLoopRemoveSource(loop, source, mode_);
    CFRelease(source);
  });
  std::unique_lock lock(mu);
  ready.wait(lock, [&] { return loop_ != nullptr; });
}

// Sources are performed between work items, never inside one: the perform comes after the
// callback under way has returned.
void LoopThread::Settled(void* info) {
  auto* self = static_cast<LoopThread*>(info);
  std::lock_guard lock(self->settle_mu_);
  // Signals made before the source is performed merge into one, so one perform answers every
  // request so far: with requests 1 and 2 waiting, this becomes 2 and both return.
  self->settle_done_ = self->settle_asked_;
  self->settled_.notify_all();
}

void LoopThread::Settle() {
  std::unique_lock lock(settle_mu_);
  const unsigned long wanted = ++settle_asked_;
  CFRunLoopSourceSignal(settle_);
  CFRunLoopWakeUp(loop_);
  // The wait lets go of settle_mu_, which Settled needs. Called on the loop's own thread it would
  // never end, as that thread could not perform the source.
  settled_.wait(lock, [&] { return settle_done_ >= wanted; });
}

LoopThread::~LoopThread() {
  // Set before the signal, so that the loop's thread finds it true once the stop ends its run. The
  // join comes before mode_ is released because the thread uses it until its end.
  quit_ = true;
  CFRunLoopSourceSignal(keep_alive_);
  CFRunLoopWakeUp(loop_);
  thread_.join();
  CFRelease(mode_);
}

namespace {

void record_input(void* context, IOReturn, void* sender, IOHIDReportType type, uint32_t,
                  uint8_t* report, CFIndex length) {
  auto* r = static_cast<Recorder*>(context);
  std::lock_guard lock(r->mu);
  // The bytes are copied because the next report is written into the same buffer.
  r->inputs.push_back(
      {std::this_thread::get_id(), sender, type, std::vector<uint8_t>(report, report + length)});
  r->cv.notify_all();
}

void record_removal(void* context, IOReturn, void* sender) {
  auto* r = static_cast<Recorder*>(context);
  std::lock_guard lock(r->mu);
  r->removals.push_back({std::this_thread::get_id(), sender, kIOHIDReportTypeInput, {}});
  r->cv.notify_all();
}

}  // namespace

bool Recorder::WaitInputs(size_t count) {
  std::unique_lock lock(mu);
  // Counts from the recorder's creation, not from this call: after one earlier input,
  // WaitInputs(2) waits for just one more.
  return cv.wait_for(lock, kPatience, [&] { return inputs.size() >= count; });
}

bool Recorder::WaitRemovals(size_t count) {
  std::unique_lock lock(mu);
  return cv.wait_for(lock, kPatience, [&] { return removals.size() >= count; });
}

size_t Recorder::InputCount() {
  std::lock_guard lock(mu);
  return inputs.size();
}

size_t Recorder::RemovalCount() {
  std::lock_guard lock(mu);
  return removals.size();
}

Recorder::Call Recorder::Input(size_t i) {
  std::lock_guard lock(mu);
  return i < inputs.size() ? inputs[i] : Call{};
}

Recorder::Call Recorder::Removal(size_t i) {
  std::lock_guard lock(mu);
  return i < removals.size() ? removals[i] : Call{};
}

void Recorder::Listen(IOHIDDeviceRef device, CFIndex buffer_size) {
  // The platform keeps pointers to buffer and to this recorder, so the recorder must outlive the
  // registration, and buffer_size must not exceed the 64 bytes of buffer.
  IOHIDDeviceRegisterInputReportCallback(device, buffer, buffer_size, record_input, this);
  IOHIDDeviceRegisterRemovalCallback(device, record_removal, this);
}

TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "orbelin-bustest-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real name afterwards. On failure path_
  // stays empty and the destructor removes nothing.
  if (mkdtemp(pattern.data())) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

}  // namespace bustest
