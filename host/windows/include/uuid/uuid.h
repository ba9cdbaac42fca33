// uuid_generate on Windows, for the host's random semaphore-name bytes: a random (version 4) UUID
// from the system's cryptographic generator. On the include path of the Windows build only.
#ifndef ORBELIN_HOST_WINDOWS_UUID_UUID_H
#define ORBELIN_HOST_WINDOWS_UUID_UUID_H

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char uuid_t[16];

// Fills `out` with a new random UUID.
void uuid_generate(uuid_t out);

#ifdef __cplusplus
}
#endif

#endif  // ORBELIN_HOST_WINDOWS_UUID_UUID_H
