// rand_s draws from the system's cryptographic generator (RtlGenRandom).
#define _CRT_RAND_S
#include <stdlib.h>
#include <string.h>
#include <uuid/uuid.h>

extern "C" void uuid_generate(uuid_t out) {
  for (size_t i = 0; i < sizeof(uuid_t); i += sizeof(unsigned)) {
    unsigned value = 0;  // stays 0 only if the system has no random source at all
    rand_s(&value);
    memcpy(out + i, &value, sizeof value);
  }
  out[6] = static_cast<unsigned char>((out[6] & 0x0F) | 0x40);  // version 4: random
  out[8] = static_cast<unsigned char>((out[8] & 0x3F) | 0x80);  // the RFC 4122 variant
}
