/* Runs two programs alternately, as a web server runs a CGI (the environment
   of this process, standard input empty, standard output a pipe read to its
   end), and prints the median wall time of each and the median of the pairs'
   ratios. Interleaving puts both under the same load of a shared machine.

     exec_pairs PAIRS PROGRAM_A PROGRAM_B
   prints: a_us=... b_us=... ratio=...   (ratio: B over A) */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static double now_us(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1e6 + (double)ts.tv_nsec / 1e3;
}

/* One run to its end: its wall time in microseconds, or -1. */
static double run_once(const char* program) {
  int out[2];
  if (pipe(out) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  posix_spawn_file_actions_addclose(&fa, out[1]);
  char* argv[] = {(char*)program, NULL};
  pid_t pid;
  double t0 = now_us();
  int rc = posix_spawn(&pid, program, &fa, NULL, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return -1;
  }
  char buf[65536];
  while (read(out[0], buf, sizeof buf) > 0) {
  }
  close(out[0]);
  int status;
  if (waitpid(pid, &status, 0) != pid) return -1;
  double t = now_us() - t0;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1;
}

static int by_value(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static double median(double* v, int n) {
  qsort(v, (size_t)n, sizeof *v, by_value);
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int main(int argc, char** argv) {
  if (argc != 4 || atoi(argv[1]) < 1) {
    fprintf(stderr, "usage: exec_pairs PAIRS PROGRAM_A PROGRAM_B\n");
    return 2;
  }
  int pairs = atoi(argv[1]);
  double* a = calloc((size_t)pairs, sizeof *a);
  double* b = calloc((size_t)pairs, sizeof *b);
  double* r = calloc((size_t)pairs, sizeof *r);
  if (!a || !b || !r) return 1;
  /* Warm the page cache and the programs' files first. */
  if (run_once(argv[2]) < 0 || run_once(argv[3]) < 0) {
    fprintf(stderr, "exec_pairs: a program failed\n");
    return 1;
  }
  for (int i = 0; i < pairs; ++i) {
    /* Alternate which goes first, so neither always follows the other. */
    int a_first = i % 2 == 0;
    double ta = 0, tb = 0;
    if (a_first) ta = run_once(argv[2]);
    tb = run_once(argv[3]);
    if (!a_first) ta = run_once(argv[2]);
    if (ta < 0 || tb < 0) {
      fprintf(stderr, "exec_pairs: a program failed\n");
      return 1;
    }
    a[i] = ta;
    b[i] = tb;
    r[i] = tb / ta;
  }
  printf("a_us=%.1f b_us=%.1f ratio=%.3f\n", median(a, pairs), median(b, pairs), median(r, pairs));
  return 0;
}
