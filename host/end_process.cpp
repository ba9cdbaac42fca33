#include "host/end_process.h"

#include <unistd.h>

void EndProcess(int status) {
  _exit(status);
}
