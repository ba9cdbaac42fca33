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

// True when the ids are the vendor's and one of the catalogue's products.
bool IsSupportedReader(uint16_t vendor_id, uint16_t product_id);

#endif  // ORBELIN_READERS_CATALOGUE_H
