// Placeholder: the foundation work fills this in.
#include "vellox.h"

#include <cstdlib>
#include <cstring>

static char* dup(const char* s) {
  char* p = static_cast<char*>(std::malloc(std::strlen(s) + 1));
  std::strcpy(p, s);
  return p;
}
extern "C" {
char* vx_probe(const char*) { return dup("{\"format\":\"unknown\",\"is_archive\":false}"); }
char* vx_list(const char*) { return dup("{\"code\":\"other\",\"message\":\"\",\"ok\":false}"); }
char* vx_test(const char*) { return dup("{\"code\":\"other\",\"message\":\"\",\"ok\":false}"); }
char* vx_extract(const char*) { return dup("{\"cancelled\":false,\"code\":\"other\",\"message\":\"\",\"ok\":false}"); }
char* vx_extract_entry(const char*, uint64_t, const char*, const char*, const char*) {
  return dup("{\"code\":\"other\",\"message\":\"\",\"ok\":false}");
}
char* vx_create(const char*) { return dup("{\"cancelled\":false,\"code\":\"other\",\"message\":\"\",\"ok\":false}"); }
char* vx_progress(void) {
  return dup("{\"bytes_done\":0,\"bytes_total\":0,\"current\":\"\",\"files_done\":0,\"files_total\":0,\"running\":false}");
}
void vx_cancel(void) {}
void vx_free(char* p) { std::free(p); }
}
