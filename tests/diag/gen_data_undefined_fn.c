// args: --no-libc
int handler(int);
int (*table[2])(int) = {0, handler};
int main() { return 0; }
