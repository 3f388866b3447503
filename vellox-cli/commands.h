// The commands of vx. Each returns the process's exit status.
#pragma once

#include "options.h"

namespace vx {

int run_probe(const Options& options);
int run_list(const Options& options);
int run_test(const Options& options);
int run_extract(const Options& options);
// The chosen entries' data to standard output, in the order given.
int run_cat(const Options& options);
int run_create(const Options& options);
// add, delete and rename: one vx_update each.
int run_update(const Options& options);

}  // namespace vx
