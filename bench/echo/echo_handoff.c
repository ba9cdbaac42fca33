/* The hand-over echo host: the floor that the host's threading sets. Like the host, its main
 * thread reads each frame and queues it under a mutex, posting a counting semaphore, and a
 * worker thread waits on the semaphore, takes the frame and writes the reply; so every message
 * crosses from one thread to another. With the line counts at 0 it logs nothing; the driver
 * also runs it with the host's own lines per thread (--main-before, --main-after, --worker),
 * each line one write(2) to standard error, as the host writes them. */
#include <pthread.h>
#include <semaphore.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "echo_io.h"

struct node {
  struct node* next;
  struct echo_frame frame;
};

static struct {
  pthread_mutex_t mutex;
  sem_t notify; /* sem_init in main, before the worker exists */
  struct node* head;
  struct node* tail;
} queue = {.mutex = PTHREAD_MUTEX_INITIALIZER};

static int main_before = 0, main_after = 0, worker_lines = 0, line_bytes = 34;

static void log_lines(int count, const char* who, const char* body) {
  for (int i = 0; i < count; i++) {
    char text[4200];
    int n = snprintf(text, sizeof text, "%s %d: %.40s", who, i, body);
    if (n < 0) return;
    size_t len = (size_t)n < sizeof text ? (size_t)n : sizeof text - 1;
    while ((int)len < line_bytes - 1 && len < sizeof text - 2) text[len++] = '.';
    text[len++] = '\n';
    echo_write_full(STDERR_FILENO, text, len);
  }
}

/* Takes frames until the end-of-input marker, a node with length UINT32_MAX. */
static void* worker(void* arg) {
  (void)arg;
  for (;;) {
    while (sem_wait(&queue.notify) != 0) {
    }
    pthread_mutex_lock(&queue.mutex);
    struct node* n = queue.head;
    queue.head = n->next;
    if (queue.head == NULL) queue.tail = NULL;
    pthread_mutex_unlock(&queue.mutex);
    int end = n->frame.length == UINT32_MAX;
    if (!end) {
      log_lines(worker_lines, "worker", n->frame.body);
      echo_write_frame(&n->frame);
    }
    free(n);
    if (end) return NULL;
  }
}

static void push(struct node* n) {
  n->next = NULL;
  pthread_mutex_lock(&queue.mutex);
  if (queue.tail != NULL)
    queue.tail->next = n;
  else
    queue.head = n;
  queue.tail = n;
  pthread_mutex_unlock(&queue.mutex);
  sem_post(&queue.notify);
}

static int parse_options(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    int* field = NULL;
    if (strcmp(argv[i], "--main-before") == 0) field = &main_before;
    if (strcmp(argv[i], "--main-after") == 0) field = &main_after;
    if (strcmp(argv[i], "--worker") == 0) field = &worker_lines;
    if (strcmp(argv[i], "--bytes") == 0) field = &line_bytes;
    char* end = NULL;
    long value = field != NULL ? strtol(argv[i + 1], &end, 10) : -1;
    if (field == NULL || *end != '\0' || value < 0 || value > 4096) return -1;
    *field = (int)value;
  }
  return (argc % 2 == 1) ? 0 : -1;
}

int main(int argc, char** argv) {
  if (parse_options(argc, argv) != 0) {
    fprintf(stderr,
            "usage: echo-handoff [--main-before N] [--main-after N] [--worker N] "
            "[--bytes N]\n");
    return 2;
  }
  pthread_t thread;
  if (sem_init(&queue.notify, 0, 0) != 0 || pthread_create(&thread, NULL, worker, NULL) != 0)
    return 1;
  for (;;) {
    struct node* n = malloc(sizeof *n);
    if (n == NULL) return 1;
    if (echo_read_frame(&n->frame) != 0) {
      n->frame.length = UINT32_MAX;
      push(n);
      break;
    }
    log_lines(main_before, "main", n->frame.body);
    push(n);
    log_lines(main_after, "main", "");
  }
  pthread_join(thread, NULL);
  sem_destroy(&queue.notify);
  return 0;
}
