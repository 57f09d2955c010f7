// args: --no-libc
int main(void);
int helper() { return 0; }
