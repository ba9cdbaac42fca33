// The input of the list of system call names (host/CMakeLists.txt).
#include <sys/syscall.h>
