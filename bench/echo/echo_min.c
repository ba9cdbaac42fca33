/* The minimal echo host: the floor of these machines for a native-messaging host. It answers
 * every frame with the same body, with one read per field, one write per reply and no logging,
 * and ends at end of input. */
#include "echo_io.h"

int main(void) {
  static struct echo_frame frame;
  while (echo_read_frame(&frame) == 0) echo_write_frame(&frame);
  return 0;
}
