// kestrabel-mcp: the console program a model's client starts, relaying its
// tool calls to a hosting kestrabel-desktop.

#include "kestrabel/mcp/startup.hpp"

int main() { return kestrabel::mcp::sidecar_main(); }
