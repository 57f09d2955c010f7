// args: --no-libc audit_front_cross_file.inc
// The first source (the .inc file) opens an inactive group and defines a
// macro: the group is closed here, and the macro is still defined here.
#error hidden inside the group opened by the first file
#endif
#if FROM_FIRST == 5
#error reached
#endif
