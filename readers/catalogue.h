// The card readers the host can open, in the order they are tried.
#ifndef ORBELIN_READERS_CATALOGUE_H
#define ORBELIN_READERS_CATALOGUE_H

#include <stddef.h>
#include <stdint.h>

struct SupportedProduct {
  uint16_t product_id;
  const char* name;  // for the log only; never sent to the page
};

constexpr uint16_t kSupportedVendorId = 0x0ACD;  // every supported reader's vendor

extern const SupportedProduct supportedProducts[];
extern const size_t kSupportedProductCount;

#endif  // ORBELIN_READERS_CATALOGUE_H
