// The peer programs the tests read our archives back with, or make fixtures with.
//
// scripts/test.sh installs every one of them and sets VELLOX_REQUIRE_TOOLS, so a missing tool there
// means a broken setup: the test fails instead of quietly checking less. Run by hand on a machine
// without the tool, the test (or the one check) is skipped with a line saying what was skipped.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <iostream>
#include <string>

namespace vellox::testing {

inline bool tools_required() {
  const char* v = ::getenv("VELLOX_REQUIRE_TOOLS");
  return v && *v && std::string(v) != "0";
}

// True when `name` can be run. When it cannot, records a failure where tools are required and
// prints what is skipped otherwise; either way the caller drops the check that needs it.
inline bool have_tool(const std::string& name) {
  if (std::system(("command -v '" + name + "' >/dev/null 2>&1").c_str()) == 0) return true;
  if (tools_required())
    ADD_FAILURE() << name << " is not installed, and this test run requires every tool (VELLOX_REQUIRE_TOOLS)";
  else
    std::cerr << "[  SKIPPED ] the check with " << name << " (not installed)\n";
  return false;
}

}  // namespace vellox::testing
