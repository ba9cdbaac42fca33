/* The hand-over echo host: the floor that the host's threading sets. Like the host, its main
 * thread reads each frame and queues it under a mutex, posting a counting semaphore, and a
 * worker thread waits on the semaphore, takes the frame and writes the reply; so every message
 * crosses from one thread to another. With the line counts at 0 it logs nothing; the driver
 * also runs it with the host's own lines per thread (--main-before, --main-after, --worker),
 * each line one write(2) to standard error, as the host writes them. With --named 1 the
 * semaphore is a named one (sem_open), as the host's is: its posts and waits are then futex
 * calls on a shared mapping, which the kernel looks up by page, where an unnamed one of a
 * single process is private. */
#include <fcntl.h>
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
  sem_t* notify; /* made in main, before the worker exists */
  struct node* head;
  struct node* tail;
} queue = {.mutex = PTHREAD_MUTEX_INITIALIZER};

static int main_before = 0, main_after = 0, worker_lines = 0, line_bytes = 34, named = 0;
static sem_t unnamed;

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
    while (sem_wait(queue.notify) != 0) {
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
  sem_post(queue.notify);
}

static int parse_options(int argc, char** argv) {
  /* A browser starts a host with the caller's origin as its one argument: the host's own lines
   * (as the driver counts them) and its kind of semaphore then. */
  if (argc == 2 && strncmp(argv[1], "--", 2) != 0) {
    main_before = 7;
    main_after = 3;
    worker_lines = 6;
    named = 1;
    return 0;
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    int* field = NULL;
    if (strcmp(argv[i], "--main-before") == 0) field = &main_before;
    if (strcmp(argv[i], "--main-after") == 0) field = &main_after;
    if (strcmp(argv[i], "--worker") == 0) field = &worker_lines;
    if (strcmp(argv[i], "--bytes") == 0) field = &line_bytes;
    if (strcmp(argv[i], "--named") == 0) field = &named;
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
            "[--bytes N] [--named 0|1]\n");
    return 2;
  }
  if (named) {
    char name[48];
    snprintf(name, sizeof name, "/orbl-bench-%d", (int)getpid());
    sem_unlink(name);
    queue.notify = sem_open(name, O_CREAT | O_EXCL, 0600, 0);
    /* The name goes at once, so that nothing is left if the driver kills this host; the open
     * semaphore stays the same shared mapping. */
    sem_unlink(name);
    if (queue.notify == SEM_FAILED) return 1;
  } else {
    if (sem_init(&unnamed, 0, 0) != 0) return 1;
    queue.notify = &unnamed;
  }
  pthread_t thread;
  if (pthread_create(&thread, NULL, worker, NULL) != 0) return 1;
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
  if (named)
    sem_close(queue.notify);
  else
    sem_destroy(&unnamed);
  return 0;
}
