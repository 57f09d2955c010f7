// args: --no-libc
extern int counter;
int main() { return counter; }
