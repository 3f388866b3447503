/* Drives libvellox's C interface for the ZIP benchmark: one request per run, like any caller.
 * Usage: zip_driver list|test|extract|create '<json request>'
 * Prints the answer's length and the start of it; exits 1 unless the answer says "ok":true. */
#include <stdio.h>
#include <string.h>

#include "vellox.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s list|test|extract|create JSON\n", argv[0]);
    return 2;
  }
  char *answer = NULL;
  if (strcmp(argv[1], "list") == 0) answer = vx_list(argv[2]);
  else if (strcmp(argv[1], "test") == 0) answer = vx_test(argv[2]);
  else if (strcmp(argv[1], "extract") == 0) answer = vx_extract(argv[2]);
  else if (strcmp(argv[1], "create") == 0) answer = vx_create(argv[2]);
  if (!answer) return 2;
  int ok = strstr(answer, "\"ok\":true") != NULL;
  size_t len = strlen(answer);
  printf("%zu bytes: %.160s\n", len, answer);
  vx_free(answer);
  return ok ? 0 : 1;
}
