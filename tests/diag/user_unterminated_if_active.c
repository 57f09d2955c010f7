// The group is still open at the end of the input, but active: the
// program and the library are read, after a warning at the #if.
#if 1
int main() { return 0; }
