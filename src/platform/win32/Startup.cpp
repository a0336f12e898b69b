// Settings read by the C runtime's start-up code before main runs.

extern "C" {

// The command line's wildcards reach main as typed: the pattern is the
// program's business, not the start-up code's. MinGW-w64 leaves expansion
// off by default, but that is a build option of the runtime.
int _dowildcard = 0;

}
