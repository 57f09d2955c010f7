// args: ../../examples/hello.c
// Runs the example program named above as a test; this file adds nothing to it.
