/* The logging echo host: the minimal echo host plus the diagnostic lines that a host which logs
 * every message must write. Per message it writes `--before` lines between the request and the
 * reply and `--after` lines after the reply, each of about `--bytes` bytes and each with one
 * write(2) to standard error, as the host writes them. The driver sets the counts from what it
 * measured of the host in the same run. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "echo_io.h"

struct options {
  int before;
  int after;
  int bytes;
};

static int parse_int(const char* text, int low, int high, int* out) {
  char* end = NULL;
  long value = strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < low || value > high) return -1;
  *out = (int)value;
  return 0;
}

static int parse_options(int argc, char** argv, struct options* opt) {
  opt->before = 14;
  opt->after = 2;
  opt->bytes = 34; /* the host's mean line, as the driver measures it */
  /* A browser starts a host with the caller's origin as its one argument: no options then. */
  if (argc == 2 && strncmp(argv[1], "--", 2) != 0) return 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    int* field = NULL;
    if (strcmp(argv[i], "--before") == 0) field = &opt->before;
    if (strcmp(argv[i], "--after") == 0) field = &opt->after;
    if (strcmp(argv[i], "--bytes") == 0) field = &opt->bytes;
    if (field == NULL || parse_int(argv[i + 1], 0, 4096, field) != 0) return -1;
  }
  return (argc % 2 == 1) ? 0 : -1;
}

/* One diagnostic line: formatted afresh each time, as a logging host formats its lines, and
 * padded to the measured mean length. */
static void log_line(const struct options* opt, unsigned message, int line, const char* body) {
  char text[4200];
  int n = snprintf(text, sizeof text, "echo %u.%d: %.40s", message, line, body);
  if (n < 0) return;
  size_t len = (size_t)n < sizeof text ? (size_t)n : sizeof text - 1;
  size_t want = opt->bytes > 0 ? (size_t)opt->bytes - 1 : 0;
  while (len < want && len < sizeof text - 2) text[len++] = '.';
  text[len++] = '\n';
  echo_write_full(STDERR_FILENO, text, len);
}

int main(int argc, char** argv) {
  struct options opt;
  if (parse_options(argc, argv, &opt) != 0) {
    fprintf(stderr, "usage: echo-log [--before N] [--after N] [--bytes N]\n");
    return 2;
  }
  static struct echo_frame frame;
  for (unsigned message = 0; echo_read_frame(&frame) == 0; message++) {
    for (int i = 0; i < opt.before; i++) log_line(&opt, message, i, frame.body);
    echo_write_frame(&frame);
    for (int i = 0; i < opt.after; i++) log_line(&opt, message, opt.before + i, frame.body);
  }
  return 0;
}
