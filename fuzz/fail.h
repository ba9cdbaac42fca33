// How a fuzz target reports a failed check.
#ifndef ORBELIN_FUZZ_FAIL_H
#define ORBELIN_FUZZ_FAIL_H

namespace fuzz {

// Fails the input with a message on stderr: libFuzzer reports the abort with the input.
[[noreturn]] void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where Fail writes its message: stderr (2) unless a target has taken stderr for itself.
void SetFailFd(int fd);

}  // namespace fuzz

#endif  // ORBELIN_FUZZ_FAIL_H
