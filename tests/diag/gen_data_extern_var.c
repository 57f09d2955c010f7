// args: --no-libc
extern int shared;
int *p = &shared;
int main() { return 0; }
