#include "readers/catalogue.h"

// Tried in this order by the open call and by the self-test: the first attached model wins.
const SupportedProduct supportedProducts[] = {
    {0x3820, "Augusta"},            // 14368
    {0x4650, "VP3350 (SRED)"},      // 18000: secure-reading (encrypting) firmware
    {0x4651, "VP3350 (Non-SRED)"},  // 18001: same reader, card data in clear
};

const size_t kSupportedProductCount = sizeof supportedProducts / sizeof supportedProducts[0];

bool IsSupportedReader(uint16_t vendor_id, uint16_t product_id) {
  if (vendor_id != kSupportedVendorId) return false;
  for (size_t i = 0; i < kSupportedProductCount; ++i) {
    if (product_id == supportedProducts[i].product_id) return true;
  }
  return false;
}
