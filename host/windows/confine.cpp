#include "host/confine.h"

void ConfineHost() {}
