// The minimal C++ echo host: echo-min's loop in a program built as a C++ host is, linked with the
// C and C++ libraries shared, its echo on one thread that main starts and joins. The floor under
// the start-up of any dynamically linked C++ host, ours included: the loader maps and relocates
// libstdc++, libgcc_s and libm, the C++ runtime starts, a thread is made.
#include <algorithm>
#include <string>
#include <thread>

#include "echo_io.h"

int main() {
  std::thread echo([] {
    static echo_frame frame;
    std::string body;  // the C++ library's own code on the reply path
    while (echo_read_frame(&frame) == 0) {
      body.assign(frame.body, frame.length);
      std::copy(body.begin(), body.end(), frame.body);
      echo_write_frame(&frame);
    }
  });
  echo.join();
  return 0;
}
