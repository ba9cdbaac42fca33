#include "readers/catalogue.h"

// Tried in this order by the open call and by the self-test: the first attached model wins.
const SupportedProduct supportedProducts[] = {
    {0x3820, "Augusta"},            // 14368
    {0x4650, "VP3350 (SRED)"},      // 18000: secure-reading (encrypting) firmware
    {0x4651, "VP3350 (Non-SRED)"},  // 18001: same reader, card data in clear
};

const size_t kSupportedProductCount = sizeof supportedProducts / sizeof supportedProducts[0];
